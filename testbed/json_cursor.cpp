/*
 * Checks JSON syntax by moving one position forward through text the cursor only views, so the
 * text must outlive it. skipValue drives the rest: it handles brackets, names and commas itself
 * and leaves strings, literals and numbers to scanScalar. White space is passed by consume and
 * before a value, whereas the number and literal scans start exactly at the position. No scan
 * moves back, so after a failure the position shows where the scan stopped.
 */
#include "testbed/json_cursor.hpp"

#include <vector>

namespace testbed::json {
namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void Cursor::skipWhitespace() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
}

bool Cursor::consume(char c) {
    skipWhitespace();
    // peek gives 0 at the end too, so without atEnd a search for a 0 byte there would push the
    // position past the text.
    if (peek() != c || atEnd()) return false;
    ++pos_;
    return true;
}

bool Cursor::scanString(std::string_view& content) {
    if (!consume('"')) return false;
    const std::size_t start = pos_;
    while (!atEnd()) {
        const char c = text_[pos_];
        if (c == '"') {
            content = text_.substr(start, pos_ - start);
            ++pos_;
            return true;
        }
        // The cast keeps bytes from 0x80 up from looking negative, and so like control characters,
        // where char is signed.
        if (static_cast<unsigned char>(c) < 0x20) return false;
        ++pos_;
        if (c != '\\') continue;
        if (atEnd()) return false;
        const char escaped = text_[pos_++];
        if (escaped == 'u') {
            for (int k = 0; k < 4; ++k, ++pos_) {
                if (atEnd() || !isHexDigit(text_[pos_])) return false;
            }
        } else if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos) {
            return false;
        }
    }
    return false;
}

bool Cursor::scanLiteral(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
}

bool Cursor::scanDigits() {
    if (!isDigit(peek())) return false;
    while (isDigit(peek())) ++pos_;
    return true;
}

bool Cursor::scanNumber() {
    if (peek() == '-') ++pos_;
    // A leading 0 stands alone: in "01" the number ends after the 0, and skipValue then refuses
    // the 1.
    if (peek() == '0') {
        ++pos_;
    } else if (!scanDigits()) {
        return false;
    }
    if (peek() == '.') {
        ++pos_;
        if (!scanDigits()) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
        ++pos_;
        if (peek() == '+' || peek() == '-') ++pos_;
        if (!scanDigits()) return false;
    }
    return true;
}

bool Cursor::scanScalar() {
    skipWhitespace();
    switch (peek()) {
    case '"': {
        std::string_view ignored;
        return scanString(ignored);
    }
    case 't': return scanLiteral("true");
    case 'f': return scanLiteral("false");
    case 'n': return scanLiteral("null");
    default: return scanNumber();
    }
}

// Iterative, so the nesting of the input never reaches the call stack.
bool Cursor::skipValue() {
    std::vector<char> open;  // the closing bracket of each container entered
    bool wantValue = true;
    while (true) {
        if (wantValue) {
            skipWhitespace();
            const char c = peek();
            if (c == '{' || c == '[') {
                // Checked before entering, so 10000 open containers pass and one more is refused.
                if (open.size() == maxDepth) return false;
                ++pos_;
                open.push_back(c == '{' ? '}' : ']');
                // Only here may a closing bracket follow directly; after a comma a name or value
                // is demanded, so "[1,]" fails.
                if (consume(open.back())) {
                    open.pop_back();
                } else if (c == '{') {
                    std::string_view name;
                    if (!scanString(name) || !consume(':')) return false;
                    continue;
                } else {
                    continue;
                }
            } else if (!scanScalar()) {
                return false;
            }
            wantValue = false;
        }
        if (open.empty()) return true;
        if (consume(',')) {
            if (open.back() == '}') {
                std::string_view name;
                if (!scanString(name) || !consume(':')) return false;
            }
            wantValue = true;
        } else if (consume(open.back())) {
            // The closed container is itself a finished value, so wantValue stays false and the
            // parent's comma or bracket comes next.
            open.pop_back();
        } else {
            return false;
        }
    }
}

}  // namespace testbed::json
