#pragma once

#include <string>

namespace solvane::platform {

// The value of the process environment variable `name` (ASCII) as wide text;
// empty when it is not set. Any thread, as long as nothing changes the
// environment meanwhile.
std::wstring environmentVariable(const char* name);

// True when this process runs with more rights than the desktop user who
// started it (Windows: an elevated token). Always false on Linux, where the
// launcher gives up root for the invoking user before anything else.
bool runsElevated();

// Makes a write to a connection whose other end has closed fail with an
// error instead of ending the process (Linux: SIGPIPE is ignored, and
// programs the launcher starts get the default back; nothing on Windows).
// Once, before threads that write to connections start.
void ignoreClosedConnectionSignal();

}  // namespace solvane::platform
