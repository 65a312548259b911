// The launcher's entry point, with the update servers and the trust settings
// compiled into this build.

#include "desktop/desktop.h"
#include "launcher/command_line_linux.h"
#include "ui/product_services.h"

int main(int argc, char** argv) {
  return solvane::desktop::runLauncher(solvane::launcher::commandLineTail(argc, argv),
                                       solvane::desktop::kShowNormal,
                                       solvane::ui::builtInSettings());
}
