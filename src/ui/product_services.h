#pragma once

// The launcher's real collaborators for LauncherApp: the game folder, the game
// start, launcher.ini, the installed-files list and the update worker.

#include <functional>

#include "ui/launcher_app.h"

namespace solvane::ui {

// `endProcess` ends the whole process after a successful self-update; it is
// called on the worker thread and must not return.
AppServices productServices(std::function<void(int exitCode)> endProcess);

}  // namespace solvane::ui
