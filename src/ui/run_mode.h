#pragma once

// How the launcher runs, chosen from its whole command line.

#include <string>
#include <vector>

namespace solvane::ui {

enum class RunMode { Normal, IgnoreInstances, Uninstall };

// The arguments after the program name, joined with single blanks, must equal a
// switch exactly (letter case and trailing blanks included); anything else is a
// normal run.
RunMode runModeFor(const std::vector<std::string>& arguments);

}  // namespace solvane::ui
