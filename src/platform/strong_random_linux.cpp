#include <sys/random.h>

#include <cerrno>

#include "platform/strong_random.h"

namespace solvane::platform {

std::optional<std::uint32_t> strongRandomNumber() {
  std::uint32_t number = 0;
  // Four bytes from the kernel's pool never come short once it is ready;
  // before that the call waits, and a signal makes it try again.
  for (;;) {
    const ssize_t got = getrandom(&number, sizeof number, 0);
    if (got == static_cast<ssize_t>(sizeof number)) return number;
    if (got < 0 && errno != EINTR) return std::nullopt;
  }
}

}  // namespace solvane::platform
