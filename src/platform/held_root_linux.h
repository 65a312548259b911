#pragma once

// What a HeldRoot holds on Linux, for the platform's own Linux code.

#include "platform/contained_files.h"
#include "platform/unique_fd_linux.h"

namespace solvane::platform {

struct HeldRoot::Native {
  UniqueFd fd;  // open for reading, so that syncfs and fchdir take it
};

}  // namespace solvane::platform
