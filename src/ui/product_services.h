#pragma once

// The launcher's real collaborators for LauncherApp: the game folder, the game
// start, launcher.ini, the installed-files list and the update worker.

#include <functional>
#include <string>
#include <vector>

#include "ui/launcher_app.h"

namespace solvane::ui {

// Where the worker looks for updates and whom it trusts.
struct LaunchSettings {
  std::vector<std::string> servers;  // base URLs, tried in order
  std::string caBundle;              // empty: the system trust store
  // Lets the environment drive the window as a player would (tests only; the
  // shipped launcher leaves it off).
  bool testHooks = false;
};

// The settings compiled into this build.
LaunchSettings builtInSettings();

// `endProcess` ends the whole process after a successful self-update; it is
// called on the worker thread and must not return.
AppServices productServices(const LaunchSettings& settings,
                            std::function<void(int exitCode)> endProcess);

}  // namespace solvane::ui
