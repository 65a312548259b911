#pragma once

// The top of the program: the run mode switch and the desktop launcher with its
// window, tray icon, message loop and update worker. One toolkit layer
// implements runDesktopLauncher; no toolkit types here.

#include <string_view>

#include "desktop/product.h"

namespace solvane::desktop {

// Initial show commands, with the values the Windows entry point receives.
inline constexpr int kShowNormal = 1;
inline constexpr int kShowMinimized = 2;

// Runs the launcher until it ends. With `singleInstance`, a second launcher of
// the same user hands over to the first (which shows its window) and returns 0.
// Ordinary ends leave the process from inside (exit code 0) without returning;
// the result is the exit code for the paths that do return. Main thread only.
int runDesktopLauncher(int showCommand, bool singleInstance, const LaunchSettings& settings);

// The whole program: picks the run mode from the command-line tail (the whole
// text after the program name; "-uninstall" runs without any toolkit), then
// runs the desktop launcher with `settings` (tests give their own). Main
// thread only.
int runLauncher(std::wstring_view commandLineTail, int showCommand,
                const LaunchSettings& settings = builtInSettings());

}  // namespace solvane::desktop
