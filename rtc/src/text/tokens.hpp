#pragma once

#include <charconv>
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

}  // namespace rtc::text
