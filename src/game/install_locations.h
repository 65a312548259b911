#pragma once

// Where the launcher and the game live, and whether the game client runs.
// Free functions without state; callable from any thread.

#include <memory>
#include <string>

#include "platform/contained_files.h"

namespace solvane {

// Full path of the running launcher executable; empty if it cannot be read.
std::wstring modulePath();
// The path cut before its last `\` or `/`; the whole path if it has neither.
std::wstring folderOf(const std::wstring& path);
// The launcher's folder: folderOf(modulePath()).
std::wstring launcherFolder();
// Local application data folder + "\Solvane"; falls back to the launcher's folder.
std::wstring gameFolder();
// gameFolder(), opened and checked as a HeldRoot: below the user's home
// (profile) folder when it lies there, below its own parent otherwise. With
// `createMissing` the missing folders are made. Called once per run by the
// one place that serves the game folder to everything else.
platform::HeldRoot holdGameFolder(bool createMissing);
// The game folder held for this run of the launcher window: holdGameFolder(true)
// on the first call, the same hold on every later one. Any thread.
std::shared_ptr<const platform::HeldRoot> gameFolderOfThisRun();
// gameFolder() + "\" + GameExeName.
std::wstring gameExecutablePath();
// True for an existing file that is not a directory.
bool fileExists(const std::wstring& path);
// Creates every parent folder of `path` (the last component is never created,
// so a path ending in a separator creates that folder). False at the first
// folder that cannot be created; "already exists" and "access denied" pass.
bool createDirectories(const std::wstring& path);
// True if a process named GameExeName runs from the game folder.
bool isGameRunning();

}  // namespace solvane
