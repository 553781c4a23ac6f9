/*
 * Converts between bytes and padded base64 text. Encoding packs three bytes into 24 bits and cuts
 * them into four 6-bit indexes into the alphabet. Decoding reverses this through a lookup table,
 * one group at a time: each group reports where the next one starts and whether it was the last,
 * and appends its bytes to a shared output string. An error comes only with the last group, so
 * bytes decoded earlier are still returned.
 */
#include "testbed/base64.hpp"

#include <array>
#include <cstddef>

namespace testbed::base64 {
namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t notInAlphabet = 0xff;

// Built at compile time. The index goes through unsigned char because a plain char above 0x7f may
// be negative.
constexpr std::array<std::uint8_t, 256> makeDecodeMap() {
    std::array<std::uint8_t, 256> map{};
    map.fill(notInAlphabet);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        map[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return map;
}
constexpr auto decodeMap = makeDecodeMap();

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

rtc::Error illegalAt(std::size_t position) {
    return rtc::Error("illegal base64 data at input byte " + std::to_string(position));
}

std::size_t skipLineBreaks(std::string_view text, std::size_t pos) {
    while (pos < text.size() && isLineBreak(text[pos])) ++pos;
    return pos;
}

struct GroupEnd {
    std::size_t next;  // position after the group
    bool last;         // nothing after the group is decoded
    rtc::Error error;
};

// One group of four characters from pos. Its bytes go to out unless the group itself is faulty.
GroupEnd decodeGroup(std::string_view text, std::size_t pos, std::string& out) {
    std::array<std::uint8_t, 4> sextets{};
    std::size_t count = 0;
    GroupEnd end{0, false, {}};
    while (count < 4) {
        if (pos == text.size()) {
            // Running out between groups is the normal end. Inside a group the position is the
            // text length minus the characters held, line breaks not deducted: "TWFuTW\n" gives 7
            // - 2 = 5.
            return {pos, true, count == 0 ? rtc::Error() : illegalAt(text.size() - count)};
        }
        const char c = text[pos++];
        const std::uint8_t value = decodeMap[static_cast<unsigned char>(c)];
        if (value != notInAlphabet) {
            sextets[count++] = value;
            continue;
        }
        if (isLineBreak(c)) continue;
        if (c != '=' || count < 2) return {pos, true, illegalAt(pos - 1)};
        if (count == 2) {
            pos = skipLineBreaks(text, pos);
            if (pos == text.size()) return {pos, true, illegalAt(text.size())};
            // Reports the position just before the offending character, even if that is a line
            // break: 6 for "TWFuTQ=A", 8 for "TWFuTQ=\r\nA".
            if (text[pos] != '=') return {pos, true, illegalAt(pos - 1)};
            ++pos;
        }
        // Padding ends the text: only line breaks may follow.
        pos = skipLineBreaks(text, pos);
        end.last = true;
        // No return here: the padded group itself is sound, so "TQ==TWFu" yields "M" along with an
        // error at 4.
        if (pos < text.size()) end.error = illegalAt(pos);
        break;
    }
    end.next = pos;
    const std::uint32_t bits = std::uint32_t{sextets[0]} << 18 | std::uint32_t{sextets[1]} << 12 |
                               std::uint32_t{sextets[2]} << 6 | std::uint32_t{sextets[3]};
    const char bytes[3] = {static_cast<char>(bits >> 16), static_cast<char>(bits >> 8),
                           static_cast<char>(bits)};
    // Two, three or four sextets give one, two or three bytes. Sextets not read are zero and
    // surplus low bits are dropped, so "TR==" decodes to "M" just as "TQ==" does.
    out.append(bytes, count - 1);
    return end;
}

}  // namespace

std::string encode(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byteAt = [&](std::size_t k) { return std::uint32_t{static_cast<unsigned char>(bytes[k])}; };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t bits = byteAt(i) << 16 | byteAt(i + 1) << 8 | byteAt(i + 2);
        text += alphabet[bits >> 18 & 0x3f];
        text += alphabet[bits >> 12 & 0x3f];
        text += alphabet[bits >> 6 & 0x3f];
        text += alphabet[bits & 0x3f];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Absent bytes count as zero: "Ma" becomes 0x4d6100, whose first three indexes 19, 22 and
        // 4 give "TWE" before the "=".
        const std::uint32_t bits = byteAt(i) << 16 | (rest == 2 ? byteAt(i + 1) << 8 : 0);
        text += alphabet[bits >> 18 & 0x3f];
        text += alphabet[bits >> 12 & 0x3f];
        text += rest == 2 ? alphabet[bits >> 6 & 0x3f] : '=';
        text += '=';
    }
    return text;
}

std::pair<std::string, rtc::Error> decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 3);
    // The loop runs at least once, so empty text also passes through decodeGroup, which ends it
    // without an error.
    GroupEnd end{0, false, {}};
    while (!end.last) end = decodeGroup(text, end.next, bytes);
    return {std::move(bytes), std::move(end.error)};
}

}  // namespace testbed::base64
