#pragma once

#include <fmt/format.h>

#include <string_view>

namespace testbed::console {

// Writes the bytes to standard output with one write(2), so lines of different
// threads never mix; the outcome is not examined.
void write(std::string_view bytes);

// The text and a newline, as one write.
void println(std::string_view text);

// Formatted writing; the format carries its own newline.
template <typename... Args>
void print(fmt::format_string<Args...> format, Args&&... args) {
    write(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace testbed::console
