/*
 * Copies the arguments after argv[0]; argc must be at least 1.
 */
#include "platform/program_arguments.h"

namespace solvane::platform {

std::vector<std::string> programArguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

}  // namespace solvane::platform
