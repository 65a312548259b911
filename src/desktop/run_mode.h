#pragma once

// How the launcher runs, chosen from its whole command line.

#include <string_view>

namespace solvane::desktop {

enum class RunMode { Normal, IgnoreInstances, Uninstall };

// `commandLineTail` is the whole text after the program name. It must equal a
// switch exactly (letter case and trailing blanks included); anything else is a
// normal run.
RunMode runModeFor(std::wstring_view commandLineTail);

}  // namespace solvane::desktop
