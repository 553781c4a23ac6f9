#include "testbed/base64.hpp"

#include <array>

namespace testbed::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xff;

constexpr std::array<uint8_t, 256> makeDecodeMap() {
    std::array<uint8_t, 256> map{};
    for (auto& v : map) v = kInvalid;
    for (uint8_t i = 0; i < 64; ++i) map[static_cast<uint8_t>(kAlphabet[i])] = i;
    return map;
}
constexpr auto kDecodeMap = makeDecodeMap();

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

rtc::Error illegalAt(size_t position) {
    return rtc::Error("illegal base64 data at input byte " + std::to_string(position));
}

struct Group {
    size_t next = 0;    // where the next group starts
    size_t bytes = 0;   // bytes this group gives
    bool end = false;   // no group may follow
    rtc::Error error;
};

// One group of four characters from position si, line breaks skipped. A group ended by
// "=" still gives its bytes when only a stray character follows it.
Group decodeGroup(std::string_view src, size_t si, uint8_t out[3]) {
    uint8_t sextets[4] = {};
    size_t count = 4;
    Group g;
    for (size_t j = 0; j < 4; ++j) {
        if (si == src.size()) {
            if (j == 0) {
                g.next = si;
                g.end = true;
                return g;
            }
            g.next = si;
            g.error = illegalAt(si - j);
            return g;
        }
        char in = src[si++];
        uint8_t value = kDecodeMap[static_cast<uint8_t>(in)];
        if (value != kInvalid) {
            sextets[j] = value;
            continue;
        }
        if (isLineBreak(in)) {
            --j;
            continue;
        }
        if (in != '=' || j < 2) {
            g.next = si;
            g.error = illegalAt(si - 1);
            return g;
        }
        if (j == 2) {
            // "==" is needed; the first is taken.
            while (si < src.size() && isLineBreak(src[si])) ++si;
            if (si == src.size()) {
                g.error = illegalAt(src.size());
                return g;
            }
            if (src[si] != '=') {
                g.error = illegalAt(si - 1);
                return g;
            }
            ++si;
        }
        while (si < src.size() && isLineBreak(src[si])) ++si;
        if (si < src.size()) g.error = illegalAt(si);
        count = j;
        g.end = true;
        break;
    }
    uint32_t bits = (uint32_t(sextets[0]) << 18) | (uint32_t(sextets[1]) << 12) | (uint32_t(sextets[2]) << 6) |
                    uint32_t(sextets[3]);
    out[0] = static_cast<uint8_t>(bits >> 16);
    out[1] = static_cast<uint8_t>(bits >> 8);
    out[2] = static_cast<uint8_t>(bits);
    g.next = si;
    g.bytes = count - 1;
    return g;
}

}  // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    auto at = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (uint32_t(at(i)) << 16) | (uint32_t(at(i + 1)) << 8) | at(i + 2);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t v = uint32_t(at(i)) << 16;
        if (rest == 2) v |= uint32_t(at(i + 1)) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::pair<std::string, rtc::Error> decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    size_t si = 0;
    for (;;) {
        uint8_t bytes[3];
        Group g = decodeGroup(text, si, bytes);
        if (g.error && g.bytes == 0) return {out, g.error};
        out.append(reinterpret_cast<const char*>(bytes), g.bytes);
        if (g.error) return {out, g.error};
        if (g.end) return {out, rtc::Error()};
        si = g.next;
    }
}

}  // namespace testbed::base64
