#pragma once

// Running a helper program to its end, for tools (the launcher itself starts
// programs only through process_start.h). Any thread.

#include <optional>
#include <string>
#include <vector>

namespace solvane::platform {

// Runs `program` (looked up on the PATH when it names no folder) with
// `arguments` (UTF-8) as its own argument vector, no shell in between, its
// standard output sent to this process's standard error, and waits for it.
// The exit code; nothing when it could not be started or did not end
// normally.
std::optional<int> runProgramToEnd(const std::string& program,
                                   const std::vector<std::string>& arguments);

}  // namespace solvane::platform
