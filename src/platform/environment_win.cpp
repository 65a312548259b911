#include <cstdlib>

#include "platform/environment.h"
#include "platform/text_conversion.h"

namespace solvane::platform {

// The wide environment, so that a path outside the system's code page arrives whole.
std::wstring environmentVariable(const char* name) {
  const wchar_t* value = _wgetenv(toWide(name).c_str());
  return value ? std::wstring(value) : std::wstring();
}

}  // namespace solvane::platform
