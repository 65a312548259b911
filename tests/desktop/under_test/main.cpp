// The launcher as the tests run it: the same program, except that the update
// server and the CA it trusts come from SOLVANE_TEST_SERVER and SOLVANE_TEST_CA,
// so a test can point it at its own nginx on a free loopback port, and the
// environment may drive its window (see player_actions.h). The shipped
// launcher has neither.

#include <cstdlib>

#include "desktop/desktop.h"
#include "launcher/command_line_linux.h"
#include "player_actions.h"
#include "ui/product_services.h"

int main(int argc, char** argv) {
  solvane::ui::LaunchSettings settings = solvane::ui::builtInSettings();
  if (const char* server = std::getenv("SOLVANE_TEST_SERVER")) settings.servers = {server};
  if (const char* ca = std::getenv("SOLVANE_TEST_CA")) settings.caBundle = ca;
  settings.afterTick = solvane::test::playerActionsFromEnvironment();
  return solvane::desktop::runLauncher(solvane::launcher::commandLineTail(argc, argv),
                                       solvane::desktop::kShowNormal, settings);
}
