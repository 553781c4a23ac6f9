#include "testbed/json.hpp"

#include <cstdint>
#include <optional>

namespace testbed::json {
namespace {

// Deep enough for any JSON a person pastes, shallow enough that hostile nesting
// can't exhaust the stack.
constexpr int kMaxDepth = 512;

struct TypeName {
    rtc::SdpType type;
    const char* name;
};
constexpr TypeName kTypeNames[] = {
    {rtc::SdpType::Offer, "offer"},
    {rtc::SdpType::Pranswer, "pranswer"},
    {rtc::SdpType::Answer, "answer"},
    {rtc::SdpType::Rollback, "rollback"},
};

const char* typeName(rtc::SdpType type) {
    for (const auto& t : kTypeNames)
        if (t.type == type) return t.name;
    return "unknown";
}

// Length of the valid UTF-8 sequence at s[i], 0 when the byte begins none.
size_t utf8SequenceLength(std::string_view s, size_t i) {
    auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t b = byte(i);
    if (b < 0x80) return 1;
    size_t n;
    uint32_t cp;
    if (b >= 0xc2 && b <= 0xdf) {
        n = 2;
        cp = b & 0x1f;
    } else if (b >= 0xe0 && b <= 0xef) {
        n = 3;
        cp = b & 0x0f;
    } else if (b >= 0xf0 && b <= 0xf4) {
        n = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3f);
    }
    if ((n == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)))
        return 0;
    return n;
}

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

constexpr uint32_t kReplacement = 0xfffd;

void appendString(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<uint8_t>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                        out += "\\u00";
                        out += kHex[c >> 4];
                        out += kHex[c & 15];
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        size_t n = utf8SequenceLength(s, i);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        std::string_view seq = s.substr(i, n);
        if (seq == "\xe2\x80\xa8") out += "\\u2028";
        else if (seq == "\xe2\x80\xa9") out += "\\u2029";
        else out += seq;
        i += n;
    }
    out += '"';
}

// A JSON value as the decoder needs it: the kind, and the text of a string.
enum class Kind { Null, False, True, Number, String, Array, Object };

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    // The whole text must be one value with white space around it only.
    bool validate() {
        pos_ = 0;
        skipSpace();
        if (!skipValue(0)) return false;
        skipSpace();
        return pos_ == s_.size();
    }

    // After validate(): walks the text again, trusting its syntax.
    size_t pos_ = 0;
    std::string_view s_;

    void skipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }

    Kind peekKind() const {
        switch (s_[pos_]) {
            case 'n': return Kind::Null;
            case 'f': return Kind::False;
            case 't': return Kind::True;
            case '"': return Kind::String;
            case '[': return Kind::Array;
            case '{': return Kind::Object;
            default: return Kind::Number;
        }
    }

    bool skipValue(int depth) {
        if (pos_ >= s_.size() || depth > kMaxDepth) return false;
        switch (s_[pos_]) {
            case 'n': return literal("null");
            case 't': return literal("true");
            case 'f': return literal("false");
            case '"': return readString(nullptr);
            case '[': return skipArray(depth);
            case '{': return skipObject(depth);
            default: return skipNumber();
        }
    }

    // Reads a string at pos_; resolves escapes into out when given.
    bool readString(std::string* out) {
        if (pos_ >= s_.size() || s_[pos_] != '"') return false;
        ++pos_;
        while (pos_ < s_.size()) {
            auto c = static_cast<uint8_t>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                if (!readEscape(out)) return false;
                continue;
            }
            if (c < 0x80) {
                if (out) *out += static_cast<char>(c);
                ++pos_;
                continue;
            }
            size_t n = utf8SequenceLength(s_, pos_);
            if (n == 0) {
                if (out) appendUtf8(*out, kReplacement);
                ++pos_;
            } else {
                if (out) out->append(s_.substr(pos_, n));
                pos_ += n;
            }
        }
        return false;
    }

private:
    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    std::optional<uint32_t> hex4() {
        if (pos_ + 4 > s_.size()) return std::nullopt;
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            char c = s_[pos_ + k];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f') v |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= uint32_t(c - 'A' + 10);
            else return std::nullopt;
        }
        pos_ += 4;
        return v;
    }

    bool readEscape(std::string* out) {
        ++pos_;  // the backslash
        if (pos_ >= s_.size()) return false;
        char e = s_[pos_++];
        char plain = 0;
        switch (e) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': break;
            default: return false;
        }
        if (e != 'u') {
            if (out) *out += plain;
            return true;
        }
        auto unit = hex4();
        if (!unit) return false;
        uint32_t cp = *unit;
        if (cp >= 0xd800 && cp < 0xdc00) {
            // A high surrogate counts only with a low one right after it.
            size_t save = pos_;
            if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
                pos_ += 2;
                auto low = hex4();
                if (!low) return false;
                if (*low >= 0xdc00 && *low < 0xe000) {
                    if (out) appendUtf8(*out, 0x10000 + ((cp - 0xd800) << 10) + (*low - 0xdc00));
                    return true;
                }
                pos_ = save;
            }
            cp = kReplacement;
        } else if (cp >= 0xdc00 && cp < 0xe000) {
            cp = kReplacement;
        }
        if (out) appendUtf8(*out, cp);
        return true;
    }

    bool skipNumber() {
        size_t start = pos_;
        if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
        if (pos_ >= s_.size()) return false;
        if (s_[pos_] == '0') {
            ++pos_;
        } else if (s_[pos_] >= '1' && s_[pos_] <= '9') {
            while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
        } else {
            return false;
        }
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            if (pos_ >= s_.size() || !isDigit(s_[pos_])) return false;
            while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (pos_ >= s_.size() || !isDigit(s_[pos_])) return false;
            while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
        }
        return pos_ > start;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    bool skipArray(int depth) {
        ++pos_;
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            skipSpace();
            if (!skipValue(depth + 1)) return false;
            skipSpace();
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] == ']') {
                ++pos_;
                return true;
            }
            if (s_[pos_++] != ',') return false;
        }
    }

    bool skipObject(int depth) {
        ++pos_;
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            skipSpace();
            if (!readString(nullptr)) return false;
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_++] != ':') return false;
            skipSpace();
            if (!skipValue(depth + 1)) return false;
            skipSpace();
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] == '}') {
                ++pos_;
                return true;
            }
            if (s_[pos_++] != ',') return false;
        }
    }
};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string lowerAscii(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

std::string encodeSessionDescription(const rtc::SessionDescription& description) {
    std::string out;
    out.reserve(description.sdp.size() + description.sdp.size() / 8 + 32);
    out += '{';
    appendString(out, "type");
    out += ':';
    appendString(out, typeName(description.type));
    out += ',';
    appendString(out, "sdp");
    out += ':';
    appendString(out, description.sdp);
    out += '}';
    return out;
}

rtc::Error decodeSessionDescription(std::string_view text, rtc::SessionDescription& description) {
    Parser p(text);
    if (!p.validate()) return rtc::Error("json: the text is not one JSON value");
    p.pos_ = 0;
    p.skipSpace();
    Kind kind = p.peekKind();
    if (kind == Kind::Null) return rtc::Error();
    if (kind != Kind::Object) return rtc::Error("json: a session description must be a JSON object");

    rtc::Error deferred;
    ++p.pos_;  // "{"
    p.skipSpace();
    if (p.s_[p.pos_] == '}') return rtc::Error();
    for (;;) {
        p.skipSpace();
        std::string name;
        p.readString(&name);
        p.skipSpace();
        ++p.pos_;  // ":"
        p.skipSpace();
        Kind value = p.peekKind();
        bool isType = name == "type" || (name != "sdp" && equalsIgnoringCase(name, "type"));
        bool isSdp = !isType && (name == "sdp" || equalsIgnoringCase(name, "sdp"));
        if (isType) {
            std::string typeText;
            if (value != Kind::String || !p.readString(&typeText))
                return rtc::Error("json: the type of a session description must be a string");
            std::string lowered = lowerAscii(typeText);
            bool known = false;
            for (const auto& t : kTypeNames)
                if (lowered == t.name) {
                    description.type = t.type;
                    known = true;
                }
            if (!known) return rtc::Error("json: unknown session description type \"" + typeText + "\"");
        } else if (isSdp && value == Kind::String) {
            std::string sdp;
            p.readString(&sdp);
            description.sdp = std::move(sdp);
        } else {
            if (isSdp && value != Kind::Null && !deferred)
                deferred = rtc::Error("json: the sdp of a session description must be a string");
            p.skipValue(0);
        }
        p.skipSpace();
        if (p.s_[p.pos_++] == '}') break;  // else ","
    }
    return deferred;
}

}  // namespace testbed::json
