#pragma once

// The launcher run from the Windows entry point (wWinMain).

#include "ui/product_services.h"

namespace solvane::launcher {

// Makes Vietnamese the thread's UI language, so that every resource lookup
// after it takes that variant, then runs the launcher on the raw command-line
// tail (null counts as empty) with the initial show command.
int runFromWinMain(const wchar_t* commandLineTail, int showCommand,
                   const ui::LaunchSettings& settings);

}  // namespace solvane::launcher
