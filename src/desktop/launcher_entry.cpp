/*
 * Maps the run mode to an exit code: an uninstall that returns gives 0, while the other two modes
 * start the same launcher and differ only in the single-instance flag.
 */
#include "desktop/desktop.h"
#include "desktop/run_mode.h"
#include "game/install_locations.h"
#include "game/uninstall.h"

namespace solvane::desktop {

int runLauncher(std::wstring_view commandLineTail, int showCommand,
                const LaunchSettings& settings) {
  switch (runModeFor(commandLineTail)) {
    case RunMode::Uninstall:
      // No toolkit, no single-instance check, no window.
      runUninstall(holdGameFolder(false));
      return 0;
    case RunMode::IgnoreInstances:
      return runDesktopLauncher(showCommand, false, settings);
    case RunMode::Normal:
      break;
  }
  return runDesktopLauncher(showCommand, true, settings);
}

}  // namespace solvane::desktop
