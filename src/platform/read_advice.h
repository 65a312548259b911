#pragma once

// Hints to the system about how an open file will be read. Only speed
// depends on them; a hint the system does not take changes nothing else.

#include <cstdio>

namespace solvane::platform {

// The rest of `file` will be read once from start to end: the system may
// read further ahead. Any thread.
void adviseSequentialReading(std::FILE* file);

}  // namespace solvane::platform
