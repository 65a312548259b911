// The launcher's entry point on Windows, with the update servers and the
// trust settings compiled into this build.

#include <windows.h>

#include "desktop/desktop.h"
#include "ui/product_services.h"

namespace {

// Vietnamese (Vietnam): the variant of every resource the program carries.
constexpr LANGID kResourceLanguage = 0x042A;

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLineTail, int showCommand) {
  // Before anything looks up a resource, so that every lookup takes this variant.
  SetThreadUILanguage(kResourceLanguage);
  return solvane::desktop::runLauncher(commandLineTail != nullptr ? commandLineTail : L"",
                                       showCommand, solvane::ui::builtInSettings());
}
