#pragma once

// Starting programs that outlive the launcher. The launcher keeps no child
// process, zombie or descriptor of them. Each call returns 0 once the program
// runs, else the system error of the failing step. Any thread.

#include <string>

#include "platform/contained_files.h"

namespace solvane::platform {

// Starts root/executable with the single argument "-" and the held root as
// working directory (on Linux both reached from the held folder, never by its
// path), at the rights of the player: when the launcher runs
// with more rights than the player who started it, the game gets the player's.
// The executable is made runnable first (archives carry no file modes).
int startGameClient(const HeldRoot& root, const std::wstring& executable);

// Starts folder + "\" + program with `parameters` (blank-separated, as a
// command line would pass them) and the folder as working directory, detached
// from the launcher, with the launcher's own rights.
int startProgramIn(const std::wstring& folder, const std::wstring& program,
                   const std::wstring& parameters);

}  // namespace solvane::platform
