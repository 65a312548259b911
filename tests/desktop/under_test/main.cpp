// The launcher as the tests run it: the same program, except that the update
// server and the CA it trusts come from SOLVANE_TEST_SERVER and SOLVANE_TEST_CA (a file),
// so a test can point it at its own nginx on a free loopback port, and the
// environment may drive its window (see player_actions.h). The shipped
// launcher has neither. It gives up elevated rights first, as the shipped one
// does, keeping only these test variables besides.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "desktop/desktop.h"
#include "desktop/product.h"
#include "launcher/command_line_linux.h"
#include "platform/privileges.h"
#include "player_actions.h"

namespace {

constexpr std::string_view kTestVariables[] = {"SOLVANE_TEST_SERVER",
                                               "SOLVANE_TEST_CA",
                                               "SOLVANE_TEST_ACTIONS",
                                               "SOLVANE_TEST_REPAIR_TRIGGER",
                                               "SOLVANE_TEST_QUIT_TRIGGER",
                                               "SOLVANE_TEST_RESUME_TRIGGER",
                                               "SOLVANE_TEST_VIEW_FILE",
                                               "SOLVANE_RECORD_FILE",
                                               "SOLVANE_RECORD_HOLD",
                                               "ASAN_OPTIONS",
                                               "UBSAN_OPTIONS"};

// The launcher carries its CA certificates in the program; the test one
// reads them from the file the test names.
std::string caBundleFrom(const char* file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  const auto rights = solvane::platform::giveUpElevatedRights(kTestVariables);
  if (rights.change == solvane::platform::RightsChange::Failed) {
    std::fprintf(stderr, "Error! %s\n", rights.message.c_str());
    return 1;
  }
  solvane::desktop::LaunchSettings settings = solvane::desktop::builtInSettings();
  if (const char* server = std::getenv("SOLVANE_TEST_SERVER")) settings.servers = {server};
  if (const char* ca = std::getenv("SOLVANE_TEST_CA")) settings.caBundle = caBundleFrom(ca);
  settings.afterTick = solvane::test::playerActionsFromEnvironment();
  return solvane::desktop::runLauncher(solvane::launcher::commandLineTail(argc, argv),
                                       solvane::desktop::kShowNormal, settings);
}
