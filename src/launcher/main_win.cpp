// The launcher's entry point on Windows; the desktop runs with the settings
// compiled into this build (desktop/product.h).

#include <windows.h>

#include "launcher/entry_win.h"
#include "platform/privileges.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLineTail, int showCommand) {
  if (!solvane::launcher::keepDllsFromTheSystemFolder()) return 1;
  // Nothing to give up here (the elevated token stays); the call keeps both
  // entry points alike.
  if (solvane::platform::giveUpElevatedRights().change == solvane::platform::RightsChange::Failed) {
    return 1;
  }
  return solvane::launcher::runFromWinMain(commandLineTail, showCommand);
}
