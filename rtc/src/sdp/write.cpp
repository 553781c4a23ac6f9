/*
 * Builds SDP text from a Description by appending lines to one string held in a Writer. The order
 * of calls in write() is the order of lines in the text: the session first, then each media
 * section with its own attributes. Unset optional fields and empty lists leave no line, but v=, o=
 * and s= are written even when empty.
 */
#include "sdp/description.hpp"

#include <string>

namespace rtc::sdp {

namespace {

class Writer {
public:
    void line(char type, std::string_view value) {
        out_ += type;
        out_ += '=';
        out_ += value;
        out_ += "\r\n";
    }
    void lineIfSet(char type, const std::optional<std::string>& value) {
        if (value) line(type, *value);
    }
    void lines(char type, const std::vector<std::string>& values) {
        for (const auto& v : values) line(type, v);
    }
    void attributes(const std::vector<Attribute>& attributes) {
        // An empty value keeps its colon, "a=empty:", while an unset one gives "a=empty", so
        // parse() can tell them apart.
        for (const auto& a : attributes) line('a', a.value ? a.key + ':' + *a.value : a.key);
    }
    // Moves the text out, so it must be the last call on a Writer.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

std::string mediaLine(const MediaSection& m) {
    std::string value = m.media + ' ' + std::to_string(m.port);
    if (m.portCount) value += '/' + std::to_string(*m.portCount);
    value += ' ' + m.protocol;
    for (const auto& f : m.formats) value += ' ' + f;
    return value;
}

}  // namespace

std::string write(const Description& d) {
    Writer w;
    w.line('v', d.version);
    w.line('o', d.origin);
    w.line('s', d.sessionName);
    w.lineIfSet('i', d.information);
    w.lineIfSet('u', d.uri);
    w.lines('e', d.emails);
    w.lines('p', d.phones);
    w.lineIfSet('c', d.connection);
    w.lines('b', d.bandwidths);
    w.lines('t', d.timings);
    w.lines('r', d.repeats);
    w.lineIfSet('z', d.timeZones);
    w.lineIfSet('k', d.encryptionKey);
    w.attributes(d.attributes);
    for (const auto& m : d.media) {
        w.line('m', mediaLine(m));
        w.lineIfSet('i', m.information);
        w.lineIfSet('c', m.connection);
        w.lines('b', m.bandwidths);
        w.lineIfSet('k', m.encryptionKey);
        w.attributes(m.attributes);
    }
    return w.take();
}

}  // namespace rtc::sdp
