#include <csignal>
#include <cstdlib>

#include "platform/environment.h"
#include "platform/text_conversion.h"

namespace solvane::platform {

std::wstring environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value ? toWide(value) : std::wstring();
}

bool runsElevated() { return false; }

void ignoreClosedConnectionSignal() { signal(SIGPIPE, SIG_IGN); }

}  // namespace solvane::platform
