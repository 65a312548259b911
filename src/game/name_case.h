#pragma once

namespace solvane {

// The upper-case letter of `c` by Unicode's one-character mapping, for the
// basic multilingual plane only; every other character as it is. Windows'
// file systems compare names by such a table (letters outside the basic
// plane keep their case there), so two names that agree after this mapping
// are one name on Windows.
wchar_t upperCaseOf(wchar_t c);

}  // namespace solvane
