#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace solvane {

// Maximal runs of characters not in `delimiters`; never yields empty tokens.
std::vector<std::string> splitTokens(std::string_view text, std::string_view delimiters);

// Leading white space, optional sign, digits up to the first other character.
// No number, or a value outside the signed 32-bit range, gives 0.
std::int32_t parseIntOrZero(std::string_view text);

// A byte count read the same way in 64 bits: no number, a negative one or a
// value above the signed 64-bit range gives 0.
std::int64_t parseSizeOrZero(std::string_view text);

// Plain signed decimal, as written into documents and state files.
std::string decimal(std::int64_t value);

}  // namespace solvane
