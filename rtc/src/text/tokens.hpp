#pragma once

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

namespace rtc::text {

// A whole decimal number that fits T; false for empty text, signs, trailing bytes or overflow.
template <typename T>
bool parseNumber(std::string_view s, T& out) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && end == s.data() + s.size();
}

// The blank-separated words of a text; runs of blanks separate once. The views
// point into `s`, which must outlive them.
inline std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> found;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t end = s.find(' ', pos);
        if (end == std::string_view::npos) end = s.size();
        if (end > pos) found.push_back(s.substr(pos, end - pos));
        pos = end + 1;
    }
    return found;
}

inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Protocol tokens (hash names, setup roles, DNS names, ufrags) compare in ASCII only.
inline std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = asciiLower(c);
    return out;
}

inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

}  // namespace rtc::text
