#pragma once

// Starting programs that outlive the launcher.

#include <string>
#include <vector>

namespace solvane::platform {

struct DetachedStart {
  std::wstring program;                 // path of the executable
  std::vector<std::wstring> arguments;  // after the program name
  std::wstring workingDirectory;
  // Runs the program in a session of its own, apart from the launcher's terminal.
  bool ownSession = false;
  // When the launcher runs as root on behalf of another user (started through
  // sudo or pkexec), the program runs as that user, with that user's groups.
  bool asInvokingUser = false;
};

// Starts the program with the launcher's environment and without waiting for
// it. The launcher keeps no child process, zombie or descriptor of it, and the
// program inherits no descriptor beyond standard input, output and error.
// Returns 0 once the program runs, else the error of the failing step as an
// errno value (the program's exec error included); EINVAL when the invoking
// user cannot be determined, in which case nothing is started. Any thread.
int startDetached(const DetachedStart& start);

}  // namespace solvane::platform
