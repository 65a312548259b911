#include <winsock2.h>

#include "platform/socket_sends.h"

namespace solvane::platform {

// Windows has no hold of a socket's sends that a release flushes.
bool sendsCanBeHeld() { return false; }

void holdSends(std::uintptr_t) {}

void releaseSends(std::uintptr_t) {}

void closeSocket(std::uintptr_t socket) { closesocket(static_cast<SOCKET>(socket)); }

}  // namespace solvane::platform
