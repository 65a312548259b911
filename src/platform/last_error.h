#pragma once

// The calling thread's last error: the code a failed launcher call leaves
// behind for its caller to read, like the system's own last-error value.

#include <string>

namespace solvane::platform {

// The code saved by the last saveError on this thread; 0 if none was saved.
// Any thread.
int savedError();
// Saves `code` for this thread (here an errno value).
void saveError(int code);

// The error code the system left on this thread by the last failed call
// (errno here; GetLastError() on Windows) as it stands now. Read it right
// after the failure, before another call can overwrite it.
int currentSystemError();
// The system's text for an error code, one line; empty for 0.
std::string systemErrorMessage(int code);

}  // namespace solvane::platform
