/*
 * Maps the whole argument text to a run mode by exact comparison, Normal being the fallback.
 */
#include "desktop/run_mode.h"

namespace solvane::desktop {

RunMode runModeFor(std::wstring_view commandLineTail) {
  if (commandLineTail == L"-uninstall") return RunMode::Uninstall;
  if (commandLineTail == L"-ignoreinstances") return RunMode::IgnoreInstances;
  return RunMode::Normal;
}

}  // namespace solvane::desktop
