#pragma once

// The one place that assembles the product: the settings compiled into this
// build, and from them the launcher's real collaborators (the game folder held
// for the run, the game start, launcher.ini, the installed-files list and the
// update worker with its environment).

#include <functional>
#include <string>
#include <vector>

#include "ui/launcher_app.h"

namespace solvane::desktop {

// Where the worker looks for updates and whom it trusts.
struct LaunchSettings {
  std::vector<std::string> servers;  // base URLs, tried in order
  std::string caBundle;              // PEM text; empty: the system trust store
  // Asked after every tick; lets a test drive the window. Empty in the shipped
  // launcher.
  std::function<ui::PlayerActions(const ui::UiModel&)> afterTick;
};

// The settings compiled into this build.
LaunchSettings builtInSettings();

// `endProcess` ends the whole process after a successful self-update; it is
// called on the worker thread and must not return.
ui::AppServices productServices(const LaunchSettings& settings,
                                std::function<void(int exitCode)> endProcess);

}  // namespace solvane::desktop
