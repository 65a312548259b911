// The launcher's entry point: picks the run mode from the whole command line.

#include <string>
#include <vector>

#include "desktop.h"
#include "game/install_locations.h"
#include "game/uninstall.h"
#include "ui/run_mode.h"

int main(int argc, char** argv) {
  using namespace solvane;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  switch (ui::runModeFor(arguments)) {
    case ui::RunMode::Uninstall:
      // No toolkit, no single-instance check, no window.
      runUninstall(gameFolder());
      return 0;
    case ui::RunMode::IgnoreInstances:
      return desktop::runDesktopLauncher(argc, argv, false);
    case ui::RunMode::Normal:
      break;
  }
  return desktop::runDesktopLauncher(argc, argv, true);
}
