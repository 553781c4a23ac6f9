/*
 * Converts between raw bytes and the inside of JSON strings. Both directions walk the input once
 * from the front, treat escapes or ASCII bytes specially, and hand the remaining bytes to
 * utf8::decodeAt, whose zero length marks a byte that begins no valid sequence. Such a byte is
 * replaced and passed alone, so the bytes after it are examined afresh. unquote relies on content
 * that Cursor::scanString has accepted.
 */
#include "testbed/json_string.hpp"

#include <optional>

#include "testbed/utf8.hpp"

namespace testbed::json {
namespace {

constexpr char32_t replacement = 0xfffd;
constexpr std::string_view hexDigits = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, char32_t unit) {
    out += "\\u";
    // Takes four bits at a time from the top, since the shift binds tighter than the mask: 0x3c
    // gives 0, 0, 3, c. Units above 0xffff would lose their upper bits.
    for (int shift = 12; shift >= 0; shift -= 4) out += hexDigits[unit >> shift & 0xf];
}

// The four hexadecimal digits of a \u escape starting at pos, if they are there.
std::optional<char32_t> unicodeEscapeAt(std::string_view content, std::size_t pos) {
    // The length test comes first, so the reads that follow stay inside content.
    if (content.size() < pos + 6 || content[pos] != '\\' || content[pos + 1] != 'u') return std::nullopt;
    char32_t unit = 0;
    for (std::size_t k = pos + 2; k < pos + 6; ++k) {
        const char c = content[k];
        unit <<= 4;
        if (c >= '0' && c <= '9') {
            unit |= static_cast<char32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            unit |= static_cast<char32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            unit |= static_cast<char32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
    }
    return unit;
}

bool isHighSurrogate(char32_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool isLowSurrogate(char32_t unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            ++pos;
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '<':
            case '>':
            case '&': appendUnicodeEscape(out, c); break;
            default:
                if (c < 0x20) {
                    appendUnicodeEscape(out, c);
                } else {
                    out += static_cast<char>(c);
                }
            }
            continue;
        }
        const utf8::Sequence sequence = utf8::decodeAt(text, pos);
        if (sequence.length == 0) {
            appendUnicodeEscape(out, replacement);
            ++pos;
        } else if (sequence.codePoint == 0x2028 || sequence.codePoint == 0x2029) {
            appendUnicodeEscape(out, sequence.codePoint);
            pos += sequence.length;
        } else {
            out.append(text.substr(pos, sequence.length));
            pos += sequence.length;
        }
    }
    out += '"';
}

std::string unquote(std::string_view content) {
    std::string out;
    // Escapes shrink when resolved, but an invalid byte grows to the three of U+FFFD, so the
    // string may still outgrow this.
    out.reserve(content.size());
    std::size_t pos = 0;
    while (pos < content.size()) {
        const char c = content[pos];
        // A backslash in last place is not taken as an escape, which keeps the read of the next
        // byte in range.
        if (c == '\\' && pos + 1 < content.size()) {
            const char escaped = content[pos + 1];
            if (escaped == 'u') {
                // Cursor::scanString has made sure of the four digits.
                char32_t codePoint = unicodeEscapeAt(content, pos).value_or(replacement);
                pos += 6;
                // pos already stands behind the first escape, so the low half is looked for right
                // there.
                if (isHighSurrogate(codePoint) || isLowSurrogate(codePoint)) {
                    const std::optional<char32_t> low = unicodeEscapeAt(content, pos);
                    if (isHighSurrogate(codePoint) && low && isLowSurrogate(*low)) {
                        codePoint = 0x10000 + ((codePoint - 0xd800) << 10) + (*low - 0xdc00);
                        pos += 6;
                    } else {
                        codePoint = replacement;
                    }
                }
                utf8::append(out, codePoint);
                continue;
            }
            pos += 2;
            switch (escaped) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            default: out += escaped;  // quotation mark, backslash, solidus
            }
            continue;
        }
        const utf8::Sequence sequence = utf8::decodeAt(content, pos);
        if (sequence.length == 0) {
            utf8::append(out, replacement);
            ++pos;
        } else {
            out.append(content.substr(pos, sequence.length));
            pos += sequence.length;
        }
    }
    return out;
}

}  // namespace testbed::json
