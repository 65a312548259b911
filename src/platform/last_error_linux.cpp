#include <cerrno>

#include "platform/last_error.h"

namespace solvane::platform {

namespace {

// Kept apart from errno, which any later library call may overwrite.
thread_local int savedError = 0;

}  // namespace

int lastError() { return savedError; }

void setLastError(int code) {
  savedError = code;
  errno = code;
}

}  // namespace solvane::platform
