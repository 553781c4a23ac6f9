/*
 * Converts between the text of an ICE candidate attribute and a Candidate. parseCandidate pulls
 * seven positional fields from a Fields cursor, checks each with the helpers in the unnamed
 * namespace, then reads the type name and the trailing name/value pairs from the same cursor. The
 * first fault ends the parse with an Error and a default Candidate, so a caller never sees
 * half-filled values. formatCandidate writes one fixed order, so letter case, spacing and the
 * place of raddr may differ from the text that was parsed.
 */
#include "ice/candidate.hpp"
#include "text/tokens.hpp"

#include <charconv>
#include <optional>
#include <string>

namespace rtc::ice {

namespace {

Error invalid(std::string why) { return Error("invalid candidate: " + std::move(why)); }

std::string quoted(std::string_view s) { return "`" + std::string(s) + "`"; }

// Reads the space-separated fields of the value one after the other.
class Fields {
public:
    explicit Fields(std::string_view text) : rest_(text) {}

    // Leading spaces are skipped, so a run of them is one separator and trailing ones give nullopt
    // rather than an empty field. The space that ends a field stays in rest_ for the next call to
    // skip. The view returned points into the constructor's text, which must outlive it.
    std::optional<std::string_view> next() {
        size_t start = rest_.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::nullopt;
        rest_ = rest_.substr(start);
        size_t end = rest_.find(' ');
        std::string_view field = rest_.substr(0, end);
        rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end);
        return field;
    }

private:
    std::string_view rest_;
};

using text::parseNumber;

// Plain ASCII ranges keep the answer independent of the locale; a char with the high bit set is
// refused.
bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// RFC 8839: 1*32 ice-char, ice-char = ALPHA / DIGIT / "+" / "/".
bool validFoundation(std::string_view s) {
    if (s.empty() || s.size() > 32) return false;
    for (char c : s)
        if (!isAlnum(c) && c != '+' && c != '/') return false;
    return true;
}

// An IPv4 or IPv6 address (with a zone, if any) or a host name such as "<uuid>.local".
bool validAddress(std::string_view s) {
    if (s.empty() || s.size() > 255) return false;
    for (char c : s)
        if (!isAlnum(c) && c != '.' && c != ':' && c != '-' && c != '_' && c != '%') return false;
    return true;
}

// Any alphanumeric word is accepted, not just known transports: "TcP" becomes "tcp", while "u/p"
// gives nullopt.
std::optional<std::string> lowerCaseToken(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::string lower;
    for (char c : s) {
        if (!isAlnum(c)) return std::nullopt;
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return lower;
}

std::optional<CandidateType> parseType(std::string_view s) {
    // Comparing with toString keeps the spellings in one place. A new enumerator must be added to
    // this list too, or it would format but not parse.
    for (auto type : {CandidateType::Host, CandidateType::ServerReflexive, CandidateType::PeerReflexive,
                      CandidateType::Relay})
        if (s == toString(type)) return type;
    return std::nullopt;
}

}  // namespace

std::string_view toString(CandidateType type) {
    switch (type) {
    case CandidateType::Host: return "host";
    case CandidateType::ServerReflexive: return "srflx";
    case CandidateType::PeerReflexive: return "prflx";
    case CandidateType::Relay: return "relay";
    }
    return "unknown";
}

std::pair<Candidate, Error> parseCandidate(std::string_view value) {
    constexpr std::string_view prefix = "candidate:";
    // Stripped before anything is quoted, so error texts show the value without the prefix.
    if (value.starts_with(prefix)) value.remove_prefix(prefix.size());
    auto refuse = [](std::string why) { return std::pair{Candidate{}, invalid(std::move(why))}; };

    Fields fields(value);
    std::string_view required[7];
    constexpr const char* names[7] = {"foundation", "component", "transport", "priority", "address", "port", "typ"};
    // All seven fields are fetched before any is checked, so a short value is reported as missing
    // a field even if an earlier one is malformed.
    for (int i = 0; i < 7; ++i) {
        auto field = fields.next();
        if (!field) return refuse(std::string("missing ") + names[i] + " in " + quoted(value));
        required[i] = *field;
    }
    auto [foundation, component, transport, priority, address, port, typ] = required;

    Candidate c;
    if (!validFoundation(foundation)) return refuse("bad foundation " + quoted(foundation));
    c.foundation = foundation;
    // The uint16_t can hold more than the permitted 1 to 256, hence the range check after parsing.
    if (!parseNumber(component, c.component) || c.component < 1 || c.component > 256)
        return refuse("bad component " + quoted(component));
    auto lower = lowerCaseToken(transport);
    if (!lower) return refuse("bad transport " + quoted(transport));
    c.transport = std::move(*lower);
    if (!parseNumber(priority, c.priority)) return refuse("bad priority " + quoted(priority));
    if (!validAddress(address)) return refuse("bad address " + quoted(address));
    c.address = address;
    if (!parseNumber(port, c.port)) return refuse("bad port " + quoted(port));
    if (typ != "typ") return refuse("expected `typ` in place of " + quoted(typ));
    auto typeName = fields.next();
    if (!typeName) return refuse("missing type after `typ`");
    auto type = parseType(*typeName);
    if (!type) return refuse("unknown type " + quoted(*typeName));
    c.type = *type;

    // Pairs may come in any order. A repeated raddr or rport overwrites the earlier one, while
    // other repeated names are all kept.
    while (auto name = fields.next()) {
        auto extension = fields.next();
        if (!extension) return refuse(quoted(*name) + " has no value");
        if (*name == "raddr") {
            if (!validAddress(*extension)) return refuse("bad raddr " + quoted(*extension));
            c.relatedAddress = *extension;
        } else if (*name == "rport") {
            if (!parseNumber(*extension, c.relatedPort)) return refuse("bad rport " + quoted(*extension));
        } else {
            c.extensions.emplace_back(*name, *extension);
        }
    }
    return {std::move(c), Error()};
}

std::string formatCandidate(const Candidate& c) {
    std::string out = c.foundation + ' ' + std::to_string(c.component) + ' ' + c.transport + ' ' +
                      std::to_string(c.priority) + ' ' + c.address + ' ' + std::to_string(c.port) + " typ " +
                      std::string(toString(c.type));
    // The two are written as a pair that hangs on the address: a relatedPort without a
    // relatedAddress does not appear.
    if (!c.relatedAddress.empty())
        out += " raddr " + c.relatedAddress + " rport " + std::to_string(c.relatedPort);
    for (const auto& [name, value] : c.extensions) out += ' ' + name + ' ' + value;
    return out;
}

}  // namespace rtc::ice
