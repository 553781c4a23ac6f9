/*
 * Turns an SDP text into a Description in one pass. parse() checks how the text begins and how
 * long it is, then cuts it into lines and feeds them to a Parser, whose finish() hands over the
 * result once the required lines were seen. An m= line opens a media section, and the lines after
 * it belong to that section until the next m= line. The first fault ends the work and is returned
 * with an empty Description.
 */
#include "sdp/description.hpp"
#include "text/tokens.hpp"

#include <string>

namespace rtc::sdp {

namespace {

Error fault(std::string text) { return Error("sdp: " + std::move(text)); }

Error invalidSyntax(std::string_view quoted) { return fault("invalid syntax `" + std::string(quoted) + "`"); }

Error repeated(char type, std::string_view where) {
    return fault(std::string("more than one ") + type + "= line " + std::string(where));
}

using text::parseNumber;
using text::words;

// Only the first colon splits, so "x-unknown:a:b" gives the key "x-unknown" and the value "a:b".
// Without a colon the value stays unset, which differs from the empty value of "key:".
Attribute parseAttribute(std::string_view value) {
    size_t colon = value.find(':');
    if (colon == std::string_view::npos) return {std::string(value), std::nullopt};
    return {std::string(value.substr(0, colon)), std::string(value.substr(colon + 1))};
}

// "<media> <port>[/<count>] <proto> <fmt> ..."
std::pair<MediaSection, Error> parseMediaLine(std::string_view line) {
    MediaSection section;
    // Skips "m=". The formats begin at index 3, hence the minimum of four fields below.
    auto fields = words(line.substr(2));
    auto refuse = [&](std::string_view why) {
        return std::pair{MediaSection{}, fault("invalid media line `" + std::string(line) + "`: " + std::string(why))};
    };
    if (fields.size() < 4) return refuse("needs media, port, protocol and at least one format");
    section.media = fields[0];
    std::string_view port = fields[1];
    size_t slash = port.find('/');
    // Without a slash, `slash` is npos and substr() yields the whole field. "9/2" gives port 9 and
    // count 2.
    if (!parseNumber(port.substr(0, slash), section.port)) return refuse("bad port");
    // A slash demands a count, so "9/" is refused instead of being read as a plain port.
    if (slash != std::string_view::npos) {
        uint16_t count = 0;
        if (!parseNumber(port.substr(slash + 1), count)) return refuse("bad port count");
        section.portCount = count;
    }
    section.protocol = fields[2];
    section.formats.assign(fields.begin() + 3, fields.end());
    return {std::move(section), Error()};
}

// Takes lines in text order, without their line ends. Call finish() once, after the last line,
// because it moves the description out.
class Parser {
public:
    Error line(std::string_view line) {
        // The length test comes first so that line[1] exists. "A=x" fails here, while "x=1" passes
        // and is refused later as an unknown line.
        if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z') return invalidSyntax(line);
        char type = line[0];
        std::string_view value = line.substr(2);
        if (type == 'm') {
            auto [section, err] = parseMediaLine(line);
            if (err) return err;
            d_.media.push_back(std::move(section));
            // Runs after the push, so the first section is number 0.
            mediaWhere_ = "in media section " + std::to_string(d_.media.size() - 1);
            return Error();
        }
        // There is no way back to session level: once a section exists, a line such as "t=0 0"
        // reaches mediaLine() and is refused.
        return d_.media.empty() ? sessionLine(type, value, line) : mediaLine(d_.media.back(), type, value, line);
    }

    // Missing lines are looked for in the order o=, s=, t=, and only the first is named. A v= line
    // needs no test, since parse() lets no text through that does not begin with one.
    std::pair<Description, Error> finish() {
        if (!haveOrigin_) return {Description{}, fault("missing o= line")};
        if (!haveSessionName_) return {Description{}, fault("missing s= line")};
        if (d_.timings.empty()) return {Description{}, fault("missing t= line")};
        return {std::move(d_), Error()};
    }

private:
    // An engaged optional marks the line as seen, whatever it holds, so an empty "i=" also makes a
    // second one a fault.
    static Error setOnce(std::optional<std::string>& field, char type, std::string_view value,
                         std::string_view where) {
        if (field) return repeated(type, where);
        field = std::string(value);
        return Error();
    }

    Error sessionLine(char type, std::string_view value, std::string_view line) {
        constexpr std::string_view where = "at session level";
        switch (type) {
        case 'v':
            if (haveVersion_) return repeated(type, where);
            haveVersion_ = true;
            d_.version = value;
            return Error();
        case 'o':
            if (haveOrigin_) return repeated(type, where);
            haveOrigin_ = true;
            d_.origin = value;
            return Error();
        case 's':
            if (haveSessionName_) return repeated(type, where);
            haveSessionName_ = true;
            d_.sessionName = value;
            return Error();
        case 'i': return setOnce(d_.information, type, value, where);
        case 'u': return setOnce(d_.uri, type, value, where);
        case 'e': d_.emails.emplace_back(value); return Error();
        case 'p': d_.phones.emplace_back(value); return Error();
        case 'c': return setOnce(d_.connection, type, value, where);
        case 'b': d_.bandwidths.emplace_back(value); return Error();
        case 't': d_.timings.emplace_back(value); return Error();
        case 'r': d_.repeats.emplace_back(value); return Error();
        case 'z': return setOnce(d_.timeZones, type, value, where);
        case 'k': return setOnce(d_.encryptionKey, type, value, where);
        case 'a': d_.attributes.push_back(parseAttribute(value)); return Error();
        default: return fault("unknown line `" + std::string(line) + "`");
        }
    }

    // Accepts only the types that may stand below an m= line; session types and unknown letters
    // get the same refusal.
    Error mediaLine(MediaSection& section, char type, std::string_view value, std::string_view line) {
        switch (type) {
        case 'i': return setOnce(section.information, type, value, mediaWhere_);
        case 'c': return setOnce(section.connection, type, value, mediaWhere_);
        case 'b': section.bandwidths.emplace_back(value); return Error();
        case 'k': return setOnce(section.encryptionKey, type, value, mediaWhere_);
        case 'a': section.attributes.push_back(parseAttribute(value)); return Error();
        default: return fault("line `" + std::string(line) + "` not allowed " + mediaWhere_);
        }
    }

    Description d_;
    // Flags are needed because these fields are plain strings: version starts as "0", and an empty
    // "s=" still counts as seen.
    bool haveVersion_ = false;
    bool haveOrigin_ = false;
    bool haveSessionName_ = false;
    std::string mediaWhere_;  // names the current media section in refusals
};

}  // namespace

std::pair<Description, Error> parse(std::string_view text) {
    const size_t start = text.find_first_not_of("\r\n");
    std::string_view body = start == std::string_view::npos ? std::string_view() : text.substr(start);
    // A text that is no description at all is refused as such, whatever its size; the
    // bounds below are for texts that look like one.
    if (!body.starts_with("v=")) {
        size_t equals = body.find('=');
        return {Description{}, invalidSyntax(body.substr(0, equals == std::string_view::npos ? equals : equals + 1))};
    }
    // Measures the whole text, including the line ends skipped at its start.
    if (text.size() > kMaxTextSize)
        return {Description{}, fault("text of " + std::to_string(text.size()) + " bytes is longer than " +
                                     std::to_string(kMaxTextSize))};

    Parser parser;
    size_t lines = 0;
    while (!body.empty()) {
        if (++lines > kMaxLines) return {Description{}, fault("more than " + std::to_string(kMaxLines) + " lines")};
        size_t end = body.find('\n');
        // For a last line without a line end, `end` is npos: the line takes all that is left, and
        // the empty body then ends the loop.
        std::string_view line = body.substr(0, end);
        body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) continue;
        if (Error err = parser.line(line)) return {Description{}, err};
    }
    return parser.finish();
}

}  // namespace rtc::sdp
