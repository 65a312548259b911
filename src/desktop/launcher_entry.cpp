#include "desktop/desktop.h"
#include "game/install_locations.h"
#include "game/uninstall.h"
#include "ui/run_mode.h"

namespace solvane::desktop {

int runLauncher(std::wstring_view commandLineTail, int showCommand,
                const ui::LaunchSettings& settings) {
  switch (ui::runModeFor(commandLineTail)) {
    case ui::RunMode::Uninstall:
      // No toolkit, no single-instance check, no window.
      runUninstall(holdGameFolder(false));
      return 0;
    case ui::RunMode::IgnoreInstances:
      return runDesktopLauncher(showCommand, false, settings);
    case ui::RunMode::Normal:
      break;
  }
  return runDesktopLauncher(showCommand, true, settings);
}

}  // namespace solvane::desktop
