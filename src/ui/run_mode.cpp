#include "ui/run_mode.h"

namespace solvane::ui {

RunMode runModeFor(const std::vector<std::string>& arguments) {
  std::string commandLine;
  for (const std::string& argument : arguments) {
    if (&argument != &arguments.front()) commandLine += ' ';
    commandLine += argument;
  }
  if (commandLine == "-uninstall") return RunMode::Uninstall;
  if (commandLine == "-ignoreinstances") return RunMode::IgnoreInstances;
  return RunMode::Normal;
}

}  // namespace solvane::ui
