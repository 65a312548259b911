#pragma once

// Whole small text files as lines, the way a text-mode read and write treat them.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace solvane::platform {

// The rest of an open file as lines, without their line feed and the carriage
// return before it; a last line without a line feed counts.
std::vector<std::string> readTextLines(std::FILE* file);

// Every line followed by CR LF.
std::string textOfLines(const std::vector<std::string>& lines);
std::string textOfLines(const std::vector<std::string_view>& lines);

// `text` as one line that says what it holds: a line feed as \n, a carriage
// return as \r, a tab as \t, every other byte below 0x20 and 0x7F as \xNN;
// everything else, a backslash included, as it is. For text from outside
// (the environment, a server, a listed name) that goes into a log.
std::string escapedLogField(std::string_view text);

}  // namespace solvane::platform
