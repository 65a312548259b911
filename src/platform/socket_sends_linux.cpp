/*
 * Switches TCP_CORK on and off through one helper; clearing the option makes the kernel send at
 * once what is still queued, a partly filled last packet included.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/socket_sends.h"

namespace solvane::platform {

namespace {

void setCork(std::uintptr_t socket, int on) {
  setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

}  // namespace

bool sendsCanBeHeld() { return true; }

void holdSends(std::uintptr_t socket) { setCork(socket, 1); }

void releaseSends(std::uintptr_t socket) { setCork(socket, 0); }

void closeSocket(std::uintptr_t socket) { close(static_cast<int>(socket)); }

}  // namespace solvane::platform
