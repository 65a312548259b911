#pragma once

// Whole small text files as lines, the way a text-mode read and write treat them.

#include <string>
#include <vector>

namespace solvane::platform {

// Lines without their line feed and the carriage return before it; a last line
// without a line feed counts. A file that cannot be opened has no lines.
std::vector<std::string> readTextLines(const std::wstring& path);

// Writes every line followed by CR LF into a file beside `path` and renames it
// over `path`, so a failed write leaves the old file whole. False on failure.
bool replaceWithTextLines(const std::wstring& path, const std::vector<std::string>& lines);

}  // namespace solvane::platform
