#pragma once

#include <string>

#include "platform/contained_files.h"

namespace solvane {

// Removes launcher.ini (with the temporary file of an interrupted rewrite)
// first and makes that durable, then from the game folder every file
// unins.ini lists, with its ".gz" and ".part" leftovers, the listed folders
// that end up empty, and unins.ini last: a run stopped at any point leaves
// no installed version behind, so the next start checks every file. Lines
// that could reach outside the game folder (absolute, a ".." component, a
// control character) remove nothing, and no symbolic link inside the folder
// is followed. Reports nothing; every failure is skipped.
// Main thread, before anything else runs.
void runUninstall(const platform::HeldRoot& gameFolder);

}  // namespace solvane
