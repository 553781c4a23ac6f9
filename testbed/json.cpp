#include "testbed/json.hpp"

#include <array>
#include <optional>
#include <utility>

#include "testbed/case_mapping.hpp"
#include "testbed/json_cursor.hpp"
#include "testbed/json_string.hpp"

namespace testbed::json {
namespace {

// Kept here rather than taken from the stack: the line's names are this format's own.
constexpr std::array<std::pair<rtc::SdpType, std::string_view>, 4> typeNames{{
    {rtc::SdpType::Offer, "offer"},
    {rtc::SdpType::Pranswer, "pranswer"},
    {rtc::SdpType::Answer, "answer"},
    {rtc::SdpType::Rollback, "rollback"},
}};

std::string_view typeName(rtc::SdpType type) {
    for (const auto& [known, name] : typeNames) {
        if (known == type) return name;
    }
    // This name is not in the table, so typeNamed refuses it when it is read back.
    return "unknown";
}

// A type is matched after Unicode's simple lower-case mapping, which unlike the folding
// of member names leaves U+017F (long s) as it is.
std::optional<rtc::SdpType> typeNamed(std::string_view text) {
    const std::string lower = case_mapping::lowered(text);
    for (const auto& [type, name] : typeNames) {
        if (name == lower) return type;
    }
    return std::nullopt;
}

// Exact match first, else without regard to case, by Unicode's simple case folding.
bool nameMatches(std::string_view name, std::string_view wanted) {
    return name == wanted || case_mapping::folded(name) == wanted;
}

enum class Member { Type, Sdp, Other };

Member memberNamed(std::string_view name) {
    if (nameMatches(name, "type")) return Member::Type;
    if (nameMatches(name, "sdp")) return Member::Sdp;
    return Member::Other;
}

// The position is where the failed scan stopped, counted from 0: "{,}" gives byte 1.
rtc::Error syntaxError(const Cursor& cursor) {
    if (cursor.atEnd()) return rtc::Error("unexpected end of JSON input");
    return rtc::Error("invalid JSON at byte " + std::to_string(cursor.position()));
}

// The kind of value at the cursor, for refusals.
std::string_view kindAt(const Cursor& cursor) {
    switch (cursor.peek()) {
    case '"': return "string";
    case '[': return "array";
    case '{': return "object";
    case 't':
    case 'f': return "bool";
    case 'n': return "null";
    default: return "number";
    }
}

// Takes the members of a syntactically valid object, the cursor just after "{".
rtc::Error decodeMembers(Cursor& cursor, rtc::SessionDescription& description) {
    // Held until the last member, so that later members still count; a refused type returns at
    // once and takes precedence over it.
    rtc::Error sdpRefusal;
    if (cursor.consume('}')) return sdpRefusal;
    do {
        std::string_view rawName;
        // The scan results go unchecked because the first pass has already accepted this text.
        cursor.scanString(rawName);
        cursor.consume(':');
        cursor.skipWhitespace();
        const Member member = memberNamed(unquote(rawName));
        std::string_view content;
        if (member == Member::Type) {
            const bool isString = cursor.peek() == '"';
            const std::string_view kind = kindAt(cursor);
            std::optional<rtc::SdpType> type;
            if (isString && cursor.scanString(content)) type = typeNamed(unquote(content));
            if (!type) {
                return rtc::Error(isString ? "unknown session description type"
                                           : "cannot decode " + std::string(kind) + " as session description type");
            }
            // Set only on success: a repeated type overwrites the earlier one, and a refused one
            // leaves it standing.
            description.type = *type;
        } else if (member == Member::Sdp && cursor.peek() == '"') {
            cursor.scanString(content);
            description.sdp = unquote(content);
        } else {
            // In checked text a value starting with 'n' is null, which leaves sdp as it is without
            // an error; of several refusals the first is kept.
            if (member == Member::Sdp && cursor.peek() != 'n' && !sdpRefusal) {
                sdpRefusal = rtc::Error("cannot decode " + std::string(kindAt(cursor)) + " as sdp text");
            }
            cursor.skipValue();
        }
    } while (cursor.consume(','));
    return sdpRefusal;
}

}  // namespace

std::string encodeSessionDescription(const rtc::SessionDescription& description) {
    std::string text;
    // Quotation marks, names and braces take at most 28 bytes, with "rollback"; the eighth is room
    // for escapes, so 800 bytes of sdp reserve 932.
    text.reserve(description.sdp.size() + description.sdp.size() / 8 + 32);
    text += '{';
    appendQuoted(text, "type");
    text += ':';
    appendQuoted(text, typeName(description.type));
    text += ',';
    appendQuoted(text, "sdp");
    text += ':';
    appendQuoted(text, description.sdp);
    text += '}';
    return text;
}

rtc::Error decodeSessionDescription(std::string_view text, rtc::SessionDescription& description) {
    // The whole text is checked first, so a fault anywhere leaves the description untouched.
    Cursor check(text);
    if (!check.skipValue()) return syntaxError(check);
    check.skipWhitespace();
    if (!check.atEnd()) return rtc::Error("invalid JSON at byte " + std::to_string(check.position()));

    Cursor cursor(text);
    cursor.skipWhitespace();
    if (cursor.peek() == 'n') return {};
    if (!cursor.consume('{')) {
        return rtc::Error("cannot decode " + std::string(kindAt(cursor)) + " as session description");
    }
    return decodeMembers(cursor, description);
}

}  // namespace testbed::json
