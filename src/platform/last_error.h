#pragma once

// The calling thread's last error: the code a failed launcher call leaves
// behind for its caller to read, like the system's own last-error value.

namespace solvane::platform {

// The code saved by the last setLastError on this thread; 0 if none was saved.
// Any thread.
int lastError();
// Saves `code` for this thread (here an errno value).
void setLastError(int code);

}  // namespace solvane::platform
