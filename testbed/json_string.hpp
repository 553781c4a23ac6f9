#pragma once

#include <string>
#include <string_view>

namespace testbed::json {

// Appends text as a JSON string, quotation marks included, with the signal line's
// escapes: also "<", ">", "&", U+2028 and U+2029, and one \ufffd for every byte that
// begins no valid UTF-8 sequence.
void appendQuoted(std::string& out, std::string_view text);

// Resolves the escapes of a string token's content (as Cursor::scanString gives it).
// Unpaired surrogate escapes and bytes beginning no valid UTF-8 sequence become U+FFFD.
std::string unquote(std::string_view content);

}  // namespace testbed::json
