#pragma once

#include <string>

namespace solvane::platform {

// The value of the process environment variable `name` (ASCII) as wide text;
// empty when it is not set. Any thread, as long as nothing changes the
// environment meanwhile.
std::wstring environmentVariable(const char* name);

}  // namespace solvane::platform
