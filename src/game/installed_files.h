#pragma once

// unins.ini in the game folder: every relative path the launcher has ever
// installed, one UTF-8 line each, in the order first added. It only grows.

#include <string>
#include <string_view>
#include <vector>
#include "platform/contained_files.h"

namespace solvane {

// What the launcher keeps beside a listed file while it installs it: the
// downloaded archive, and the unpacked content before it replaces the file.
// Nothing else beside a listed file is the launcher's.
inline constexpr std::wstring_view kArchiveSuffix = L".gz";
inline constexpr std::wstring_view kUnpackSuffix = L".part";

// Appends the paths that the list does not hold yet, each once, in the given
// order, on a line of their own even after a cut-off last line. Silent: if the
// list cannot be opened for appending (a link is not followed) nothing is
// written.
// Worker thread.
void recordInstalledFiles(const platform::HeldRoot& gameFolder,
                          const std::vector<std::string>& paths);

// True if every listed path names an existing file (not a link); a missing or
// unreadable list counts as complete. UI thread.
bool installedFilesPresent(const platform::HeldRoot& gameFolder);

}  // namespace solvane
