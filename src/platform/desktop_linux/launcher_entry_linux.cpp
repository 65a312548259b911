/*
 * Maps the command line to a run mode, then either uninstalls on the spot or starts the desktop
 * launcher with or without the single-instance check.
 */
#include <string>
#include <vector>

#include "desktop.h"
#include "game/install_locations.h"
#include "game/uninstall.h"
#include "ui/run_mode.h"

namespace solvane::desktop {

int runLauncher(int argc, char** argv, const ui::LaunchSettings& settings) {
  // Skips the program name, so argc must be at least 1.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  switch (ui::runModeFor(arguments)) {
    case ui::RunMode::Uninstall:
      // No toolkit, no single-instance check, no window.
      runUninstall(gameFolder());
      return 0;
    case ui::RunMode::IgnoreInstances:
      return runDesktopLauncher(argc, argv, false, settings);
    case ui::RunMode::Normal:
      break;
  }
  return runDesktopLauncher(argc, argv, true, settings);
}

}  // namespace solvane::desktop
