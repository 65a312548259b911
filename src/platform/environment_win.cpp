#include <windows.h>

#include <cstdlib>

#include "platform/environment.h"
#include "platform/text_conversion.h"
#include "platform/unique_handle_win.h"

namespace solvane::platform {

// The wide environment, so that a path outside the system's code page arrives whole.
std::wstring environmentVariable(const char* name) {
  const wchar_t* value = _wgetenv(toWide(name).c_str());
  return value ? std::wstring(value) : std::wstring();
}

bool runsElevated() {
  HANDLE token = nullptr;
  // Unknown counts as elevated: then only the safe choices are made.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return true;
  const UniqueHandle owned(token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size)) return true;
  return elevation.TokenIsElevated != 0;
}

void ignoreClosedConnectionSignal() {}

}  // namespace solvane::platform
