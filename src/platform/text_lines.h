#pragma once

// Whole small text files as lines, the way a text-mode read and write treat them.

#include <cstdio>
#include <string>
#include <vector>

namespace solvane::platform {

// The rest of an open file as lines, without their line feed and the carriage
// return before it; a last line without a line feed counts.
std::vector<std::string> readTextLines(std::FILE* file);

// Every line followed by CR LF.
std::string textOfLines(const std::vector<std::string>& lines);

}  // namespace solvane::platform
