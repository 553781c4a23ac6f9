#include "testbed/case_mapping.hpp"

#include <array>

#include "testbed/utf8.hpp"

namespace testbed::case_mapping {
namespace {

// The non-ASCII characters that either mapping takes into ASCII; 0 where it does not.
struct IntoAscii {
    char32_t codePoint;
    char folded;
    char lowered;
};
constexpr std::array<IntoAscii, 3> intoAscii{{
    {0x0130, 0, 'i'},    // LATIN CAPITAL LETTER I WITH DOT ABOVE: its folding is Turkic or full only
    {0x017f, 's', 0},    // LATIN SMALL LETTER LONG S: already lower case
    {0x212a, 'k', 'k'},  // KELVIN SIGN
}};

std::string mapped(std::string_view text, char IntoAscii::*mapping) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const utf8::Sequence sequence = utf8::decodeAt(text, pos);
        const std::size_t length = sequence.length == 0 ? 1 : sequence.length;
        const char32_t c = sequence.codePoint;
        char ascii = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : 0;
        for (const IntoAscii& entry : intoAscii)
            if (entry.codePoint == c) ascii = entry.*mapping;
        if (ascii != 0)
            out += ascii;
        else
            out.append(text.substr(pos, length));
        pos += length;
    }
    return out;
}

}  // namespace

std::string folded(std::string_view text) { return mapped(text, &IntoAscii::folded); }

std::string lowered(std::string_view text) { return mapped(text, &IntoAscii::lowered); }

}  // namespace testbed::case_mapping
