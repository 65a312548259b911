/*
 * Passes ownership of a started process between objects: a pid_ of -1 means nothing is owned, so
 * stop() on a moved-from object does nothing.
 */
#include "support/server_process.h"

#include <utility>

namespace solvane::test {

ServerProcess::ServerProcess(ServerProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)) {}

ServerProcess& ServerProcess::operator=(ServerProcess&& other) noexcept {
  if (this != &other) {
    // The process owned so far must end first; overwriting its pid would leave it running with no
    // owner.
    stop();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

ServerProcess::~ServerProcess() { stop(); }

}  // namespace solvane::test
