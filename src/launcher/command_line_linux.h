#pragma once

#include <string>

namespace solvane::launcher {

// The command-line tail the launcher's run mode is defined on. Linux hands
// over an argument vector, not the text typed: the tail is the arguments after
// the program name joined with single blanks, which is what a shell command
// "launcher -uninstall" gives on Windows too.
std::wstring commandLineTail(int argc, char** argv);

}  // namespace solvane::launcher
