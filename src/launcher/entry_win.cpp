#include "launcher/entry_win.h"

#include <windows.h>

#include "desktop/desktop.h"

namespace solvane::launcher {

namespace {

// Vietnamese (Vietnam): the variant of every resource the program carries.
constexpr LANGID kResourceLanguage = 0x042A;

}  // namespace

bool keepDllsFromTheSystemFolder() {
  return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}

int runFromWinMain(const wchar_t* commandLineTail, int showCommand,
                   const desktop::LaunchSettings& settings) {
  SetThreadUILanguage(kResourceLanguage);
  return desktop::runLauncher(commandLineTail != nullptr ? commandLineTail : L"", showCommand,
                              settings);
}

}  // namespace solvane::launcher
