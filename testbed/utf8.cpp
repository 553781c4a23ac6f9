/*
 * Converts between UTF-8 bytes and code points, one sequence at a time. A bad sequence comes back
 * with length 0, so a caller that steps by length must test for it or it would stay in place.
 */
#include "testbed/utf8.hpp"

namespace testbed::utf8 {

Sequence decodeAt(std::string_view text, std::size_t pos) {
    const auto byteAt = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byteAt(pos);
    if (lead < 0x80) return {lead, 1};

    std::size_t length;
    char32_t codePoint;
    char32_t minimum;
    // 0xc0 and 0xc1 could only begin overlong forms of ASCII, and leads above 0xf4 only values
    // past U+10FFFF, so both fall through to the refusal.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, codePoint = lead & 0x1f, minimum = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, codePoint = lead & 0x0f, minimum = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, codePoint = lead & 0x07, minimum = 0x10000;
    } else {
        return {0, 0};
    }
    if (text.size() - pos < length) return {0, 0};
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = byteAt(pos + k);
        if ((next & 0xc0) != 0x80) return {0, 0};
        codePoint = codePoint << 6 | (next & 0x3f);
    }
    // The minimum catches overlong forms the lead byte lets through: e0 80 80 gives 0, below
    // 0x800.
    if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
        return {0, 0};
    }
    return {codePoint, length};
}

void append(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        // U+00E9 gives 0xc0 | 3 = 0xc3, then 0x80 | 0x29 = 0xa9.
        out += static_cast<char>(0xc0 | codePoint >> 6);
        out += static_cast<char>(0x80 | (codePoint & 0x3f));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xe0 | codePoint >> 12);
        out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (codePoint & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | codePoint >> 18);
        out += static_cast<char>(0x80 | (codePoint >> 12 & 0x3f));
        out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (codePoint & 0x3f));
    }
}

}  // namespace testbed::utf8
