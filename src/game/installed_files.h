#pragma once

// unins.ini in the game folder: every relative path the launcher has ever
// installed, one UTF-8 line each, in the order first added. It only grows.

#include <string>
#include <vector>

namespace solvane {

// Appends the paths that the list does not hold yet, each once, in the given
// order. Silent: if the list cannot be opened for appending nothing is written.
// Worker thread.
void recordInstalledFiles(const std::wstring& gameFolder, const std::vector<std::string>& paths);

// True if every listed path names an existing file; a missing or unreadable
// list counts as complete. UI thread.
bool installedFilesPresent(const std::wstring& gameFolder);

}  // namespace solvane
