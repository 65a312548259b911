#pragma once

// Drives the launcher under test from its environment, doing only what a
// player can do through the tray and the window, and reports what the window
// shows:
//   SOLVANE_TEST_ACTIONS: words, any of
//     close-on-download  press the close button when the progress bar first appears;
//     close-on-latest    press it when "Latest version already installed!" first shows;
//     limit-1-on-start   choose the speed limit of 1 MB/s at the first tick;
//     pause-on-download  choose Pause once the progress bar shows 1 MiB done.
//   SOLVANE_TEST_RESUME_TRIGGER=<file>: choose Resume once, at the first tick
//     while paused at which the file exists.
//   SOLVANE_TEST_REPAIR_TRIGGER=<file>: choose Repair once, at the first tick
//     that offers it while the file exists.
//   SOLVANE_TEST_QUIT_TRIGGER=<file>: choose Quit at the tick after the first
//     one at which the file exists (so that what the worker showed before it
//     made the file has been shown and logged).
//   SOLVANE_TEST_VIEW_FILE=<file>: while the progress bar shows, the file holds
//     what it shows, one line each (UTF-8): value, maximum, the three progress
//     pieces and the version line; replaced whole whenever it changes.

#include <functional>

#include "ui/launcher_app.h"

namespace solvane::test {

std::function<ui::PlayerActions(const ui::UiModel&)> playerActionsFromEnvironment();

}  // namespace solvane::test
