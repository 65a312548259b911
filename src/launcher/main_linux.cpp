// The launcher's entry point; the desktop runs with the settings compiled into
// this build (desktop/product.h).

#include <cstdio>

#include "desktop/desktop.h"
#include "launcher/command_line_linux.h"
#include "platform/privileges.h"

int main(int argc, char** argv) {
  // Before anything else: the toolkit, the environment and every file are
  // reached with the player's rights only.
  const auto rights = solvane::platform::giveUpElevatedRights();
  if (rights.change == solvane::platform::RightsChange::Failed) {
    std::fprintf(stderr, "Error! %s\n", rights.message.c_str());
    return 1;
  }
  return solvane::desktop::runLauncher(solvane::launcher::commandLineTail(argc, argv),
                                       solvane::desktop::kShowNormal);
}
