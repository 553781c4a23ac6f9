#pragma once

#include <memory>
#include <string>

namespace rtc {

// A failure carried as a value. Default-made it is null (no failure); it converts
// to true only when it carries a text. The text is for people; code that acts on a
// failure asks its kind.
class Error {
public:
    enum class Kind {
        None,              // a null error
        Other,             // nothing a caller is expected to act on but the text
        ConnectionClosed,  // the association has ended: nothing more can be sent
        ChannelClosed,     // the channel's stream is closed: nothing more can be sent on it
    };

    Error() = default;
    explicit Error(std::string text) : Error(Kind::Other, std::move(text)) {}
    Error(Kind kind, std::string text)
        : text_(std::make_shared<const std::string>(std::move(text))), kind_(kind) {}

    explicit operator bool() const { return text_ != nullptr; }
    const std::string& text() const {
        static const std::string empty;
        return text_ ? *text_ : empty;
    }
    Kind kind() const { return kind_; }

private:
    std::shared_ptr<const std::string> text_;
    Kind kind_ = Kind::None;
};

}  // namespace rtc
