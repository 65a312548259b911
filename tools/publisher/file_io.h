#pragma once

// Whole-file reads and replacing writes for the publisher. Any thread.

#include <filesystem>
#include <string>
#include <string_view>

namespace solvane::publisher {

// The file's bytes; empty if it cannot be read.
std::string readWholeFile(const std::filesystem::path& path);

// Writes `content` beside `path` and renames it into place, so readers see
// the old or the new file, never a part. Throws PublishError.
void replaceFileContent(const std::filesystem::path& path, std::string_view content);

}  // namespace solvane::publisher
