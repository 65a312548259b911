// The launcher's entry point on Windows, with the update servers and the
// trust settings compiled into this build.

#include <windows.h>

#include "launcher/entry_win.h"
#include "ui/product_services.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLineTail, int showCommand) {
  if (!solvane::launcher::keepDllsFromTheSystemFolder()) return 1;
  return solvane::launcher::runFromWinMain(commandLineTail, showCommand,
                                           solvane::ui::builtInSettings());
}
