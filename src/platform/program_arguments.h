#pragma once

#include <string>
#include <vector>

namespace solvane::platform {

// The arguments the program was started with, its own name left out, as
// UTF-8 text. On Windows they are taken from the wide command line, since
// `argv` holds them in the ANSI code page, which cannot spell every path;
// on Linux they are `argv` itself. Main thread, at start.
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace solvane::platform
