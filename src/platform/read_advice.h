#pragma once

// Hints to the system about how an open file is used. Only speed depends on
// them; a hint the system does not take changes nothing else.

#include <cstdio>

namespace solvane::platform {

// The rest of `file` will be read once from start to end: the system may
// read further ahead. Any thread.
void adviseSequentialReading(std::FILE* file);

// What was written to `file` and flushed from its stream starts on its way
// to the disk now, in the background, so a later flushFileSystemOf has less
// left to wait for. Nothing is waited for here. Any thread.
void startWritingOut(std::FILE* file);

}  // namespace solvane::platform
