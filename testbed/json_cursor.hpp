#pragma once

#include <cstddef>
#include <string_view>

namespace testbed::json {

// Walks RFC 8259 text token by token. Every scan checks the syntax of what it passes
// and may leave the position anywhere when it returns false.
class Cursor {
public:
    // Arrays and objects nested deeper than this are refused, so no input can make
    // the caller's work grow without bound.
    static constexpr std::size_t maxDepth = 10000;

    explicit Cursor(std::string_view text) : text_(text) {}

    std::size_t position() const { return pos_; }
    bool atEnd() const { return pos_ == text_.size(); }
    // The next byte, or 0 at the end.
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }

    void skipWhitespace();
    // Takes c after any white space.
    bool consume(char c);
    // A string token; content is what stands between its quotation marks, escapes unresolved.
    bool scanString(std::string_view& content);
    // Any one value, nested ones included.
    bool skipValue();

private:
    bool scanLiteral(std::string_view word);
    bool scanNumber();
    bool scanDigits();
    bool scanScalar();

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace testbed::json
