#pragma once

// UTF-8 <-> wide text, as the platform converts it. Malformed input becomes
// U+FFFD; nothing throws.

#include <string>
#include <string_view>

namespace solvane {

// Ends at the first NUL of the input, as a C string conversion does.
std::wstring toWide(std::string_view utf8);
// Converts exactly the given length, embedded NULs included.
std::string toUtf8(std::wstring_view wide);

}  // namespace solvane
