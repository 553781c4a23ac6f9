#pragma once

#include <memory>
#include <string>

namespace rtc {

// A failure carried as a value. Default-made it is null (no failure); it converts
// to true only when it carries a text.
class Error {
public:
    Error() = default;
    explicit Error(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}

    explicit operator bool() const { return text_ != nullptr; }
    const std::string& text() const {
        static const std::string empty;
        return text_ ? *text_ : empty;
    }

private:
    std::shared_ptr<const std::string> text_;
};

}  // namespace rtc
