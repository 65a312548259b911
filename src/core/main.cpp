// The launcher's entry point, with the update servers and the trust settings
// compiled into this build.

#include "desktop.h"
#include "ui/product_services.h"

int main(int argc, char** argv) {
  return solvane::desktop::runLauncher(argc, argv, solvane::ui::builtInSettings());
}
