#pragma once

// The launcher's real collaborators for LauncherApp: the game folder, the game
// start, launcher.ini, the installed-files list and the update worker.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/launcher_app.h"

namespace solvane::ui {

// What a driver of the window asks for after a tick, as a player would do it.
struct PlayerActions {
  bool pressClose = false;
  std::optional<MenuCommand> choose;
};

// Where the worker looks for updates and whom it trusts.
struct LaunchSettings {
  std::vector<std::string> servers;  // base URLs, tried in order
  std::string caBundle;              // PEM text; empty: the system trust store
  // Asked after every tick; lets a test drive the window. Empty in the shipped
  // launcher.
  std::function<PlayerActions(const UiModel&)> afterTick;
};

// The settings compiled into this build.
LaunchSettings builtInSettings();

// `endProcess` ends the whole process after a successful self-update; it is
// called on the worker thread and must not return.
AppServices productServices(const LaunchSettings& settings,
                            std::function<void(int exitCode)> endProcess);

}  // namespace solvane::ui
