/*
 * Picks the run mode by comparing the command line text with each known switch.
 */
#include "ui/run_mode.h"

namespace solvane::ui {

RunMode runModeFor(std::wstring_view commandLineTail) {
  if (commandLineTail == L"-uninstall") return RunMode::Uninstall;
  if (commandLineTail == L"-ignoreinstances") return RunMode::IgnoreInstances;
  return RunMode::Normal;
}

}  // namespace solvane::ui
