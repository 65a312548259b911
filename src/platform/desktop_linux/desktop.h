#pragma once

// The desktop launcher on Linux: window, tray icon, message loop and the update
// worker. The only entry into the toolkit layer; no toolkit types here.

#include "ui/product_services.h"

namespace solvane::desktop {

// Runs the launcher until it ends. With `singleInstance`, a second launcher of
// the same user hands over to the first (which shows its window) and returns 0.
// Ordinary ends leave the process from inside (exit code 0) without returning;
// the result is the exit code for the paths that do return. Main thread only.
int runDesktopLauncher(int argc, char** argv, bool singleInstance,
                       const ui::LaunchSettings& settings);

// The whole program: picks the run mode from the command line ("-uninstall"
// runs without any toolkit), then runs the desktop launcher. Main thread only.
int runLauncher(int argc, char** argv, const ui::LaunchSettings& settings);

}  // namespace solvane::desktop
