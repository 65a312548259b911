#pragma once

// The launcher run from the Windows entry point (wWinMain).

#include "desktop/product.h"

namespace solvane::launcher {

// Limits the search for every DLL loaded from now on (the delay-loaded
// imports included) to the system folder: never the launcher's own folder or
// the working folder, which others may write. The entry point's first step;
// false if the system cannot, and the launcher then does not run.
bool keepDllsFromTheSystemFolder();

// Makes Vietnamese the thread's UI language, so that every resource lookup
// after it takes that variant, then runs the launcher on the raw command-line
// tail (null counts as empty) with the initial show command.
int runFromWinMain(const wchar_t* commandLineTail, int showCommand,
                   const desktop::LaunchSettings& settings = desktop::builtInSettings());

}  // namespace solvane::launcher
