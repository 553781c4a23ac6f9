#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace testbed::utf8 {

struct Sequence {
    char32_t codePoint;
    std::size_t length;  // 0 when the byte at the position begins no valid sequence
};

// The sequence starting at pos (pos < text.size()); overlong forms, surrogates and
// values above U+10FFFF are invalid.
Sequence decodeAt(std::string_view text, std::size_t pos);

void append(std::string& out, char32_t codePoint);

}  // namespace testbed::utf8
