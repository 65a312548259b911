// The launcher's entry point on Windows, with the update servers and the
// trust settings compiled into this build.

#include <windows.h>

#include "launcher/entry_win.h"
#include "ui/product_services.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLineTail, int showCommand) {
  // Before anything else: every DLL loaded from here on, the delay-loaded
  // imports included, comes from the system folder, never from the
  // launcher's own folder or the working folder, which others may write.
  // Without it the launcher does not run at all.
  if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) return 1;
  return solvane::launcher::runFromWinMain(commandLineTail, showCommand,
                                           solvane::ui::builtInSettings());
}
