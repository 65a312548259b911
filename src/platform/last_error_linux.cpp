#include <cerrno>
#include <cstring>

#include "platform/last_error.h"

namespace solvane::platform {

namespace {

// Kept apart from errno, which any later library call may overwrite.
thread_local int savedCode = 0;

}  // namespace

int savedError() { return savedCode; }

void saveError(int code) {
  savedCode = code;
  errno = code;
}

int currentSystemError() { return errno; }

std::string systemErrorMessage(int code) {
  if (code == 0) return {};
  char buffer[256] = {};
  // The GNU variant may return a static text instead of filling the buffer.
  return strerror_r(code, buffer, sizeof buffer);
}

}  // namespace solvane::platform
