// The launcher as the Windows tests run it: Solvane.exe, except that the
// update server and the CA it trusts come from SOLVANE_TEST_SERVER and
// SOLVANE_TEST_CA, and the environment may drive its window (see
// player_actions.h). The shipped launcher has neither.

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "desktop/product.h"
#include "launcher/entry_win.h"
#include "player_actions.h"

// The launcher carries its CA certificates in the program; the test one
// reads them from the file the test names.
std::string caBundleFrom(const char* file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLineTail, int showCommand) {
  if (!solvane::launcher::keepDllsFromTheSystemFolder()) return 1;
  solvane::desktop::LaunchSettings settings = solvane::desktop::builtInSettings();
  if (const char* server = std::getenv("SOLVANE_TEST_SERVER")) settings.servers = {server};
  if (const char* ca = std::getenv("SOLVANE_TEST_CA")) settings.caBundle = caBundleFrom(ca);
  settings.afterTick = solvane::test::playerActionsFromEnvironment();
  return solvane::launcher::runFromWinMain(commandLineTail, showCommand, settings);
}
