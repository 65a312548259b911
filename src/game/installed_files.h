#pragma once

// unins.ini in the game folder: every relative path the launcher has ever
// installed, one UTF-8 line each ended by CR LF, in the order first added. It
// only grows. A last line without its line end is a part of a path that an
// earlier launcher was appending when it was stopped (that file was not
// installed yet); every reader leaves it out.

#include <optional>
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

// The listed paths, empty when there is no list; nothing when a list stands
// there that cannot be read (a link is not followed).
std::optional<std::vector<std::string>> readInstalledFiles(const platform::HeldRoot& gameFolder);

// Adds the paths that the list does not hold yet, each once, in the given
// order, by writing the whole list anew and putting it in place of the old
// one in one step (durably), so a crash leaves either list whole. Silent:
// nothing is written when the list cannot be read.
// Worker thread.
void recordInstalledFiles(const platform::HeldRoot& gameFolder,
                          const std::vector<std::string_view>& paths);

// True if every listed path names an existing file (not a link); a missing or
// unreadable list counts as complete. UI thread.
bool installedFilesPresent(const platform::HeldRoot& gameFolder);

}  // namespace solvane
