// The launcher as the tests run it: the same program, except that the update
// server and the CA it trusts come from SOLVANE_TEST_SERVER and SOLVANE_TEST_CA (a file),
// so a test can point it at its own nginx on a free loopback port, and the
// environment may drive its window (see player_actions.h). The shipped
// launcher has neither.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "desktop/desktop.h"
#include "launcher/command_line_linux.h"
#include "player_actions.h"
#include "ui/product_services.h"

// The launcher carries its CA certificates in the program; the test one
// reads them from the file the test names.
std::string caBundleFrom(const char* file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int main(int argc, char** argv) {
  solvane::ui::LaunchSettings settings = solvane::ui::builtInSettings();
  if (const char* server = std::getenv("SOLVANE_TEST_SERVER")) settings.servers = {server};
  if (const char* ca = std::getenv("SOLVANE_TEST_CA")) settings.caBundle = caBundleFrom(ca);
  settings.afterTick = solvane::test::playerActionsFromEnvironment();
  return solvane::desktop::runLauncher(solvane::launcher::commandLineTail(argc, argv),
                                       solvane::desktop::kShowNormal, settings);
}
