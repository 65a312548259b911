#pragma once

// ASCII-only text helpers for the documents and state files, which name
// their keys and values in ASCII: no locale, no other letters.

#include <string>
#include <string_view>

namespace solvane {

// Blanks within a line (space and tab), and those and the line ends.
inline constexpr std::string_view kLineBlanks = " \t";
inline constexpr std::string_view kAnyBlanks = " \t\r\n";

// `text` without the `blanks` at its start and end.
std::string_view trimmedOf(std::string_view text, std::string_view blanks = kLineBlanks);

// 'A'..'Z' as 'a'..'z'; every other byte as it is.
char lowerAscii(char c);
// `text` with 'a'..'z' as 'A'..'Z'.
std::string upperAscii(std::string text);
// Equal but for the case of ASCII letters.
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace solvane
