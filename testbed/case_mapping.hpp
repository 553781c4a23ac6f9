#pragma once

#include <string>
#include <string_view>

// Unicode's simple case mappings, as far as comparing a text with an ASCII name needs
// them: every character whose mapping is ASCII is mapped, every other one is kept as it
// is, so the result equals an ASCII name exactly when the fully mapped text would.
namespace testbed::case_mapping {

// Simple case folding (CaseFolding.txt, statuses C and S): "\u017f" gives "s".
std::string folded(std::string_view text);

// Simple lower-case mapping (UnicodeData.txt): "\u212a" gives "k", "\u017f" stays.
std::string lowered(std::string_view text);

}  // namespace testbed::case_mapping
