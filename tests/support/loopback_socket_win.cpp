/*
 * Wraps one Winsock TCP socket that is either connected to a loopback port or bound to a free one.
 * The constructor makes sure Winsock is running before it creates the socket, and the destructor
 * closes it. Operations report failure as false, or as port 0, and leave it to the caller to raise
 * an error.
 */
#include "support/loopback_socket_win.h"

#include <stdexcept>

namespace solvane::test {

namespace {

void startWinsock() {
  // A function-local static is initialised once even with several threads; if the lambda throws,
  // it stays uninitialised and the next call tries again.
  static const bool started = [] {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("cannot start Winsock");
    return true;
  }();
  (void)started;
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

// The comma operator puts the Winsock start before ::socket, which would fail without it.
LoopbackSocket::LoopbackSocket() : socket_((startWinsock(), ::socket(AF_INET, SOCK_STREAM, 0))) {}

LoopbackSocket::~LoopbackSocket() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
}

bool LoopbackSocket::bindAny() {
  // Port 0 lets the system pick a free port; localPort() then tells which one it was.
  const sockaddr_in address = loopback(0);
  return valid() && bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

int LoopbackSocket::localPort() const {
  sockaddr_in address{};
  int length = sizeof address;
  if (getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

bool LoopbackSocket::connectTo(int port) {
  const sockaddr_in address = loopback(port);
  return valid() &&
         connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool LoopbackSocket::sendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may accept fewer bytes than offered, so the rest goes round again: 4 of 10 sent leaves
    // 6 for the next pass.
    const int sent = send(socket_, bytes.data(), static_cast<int>(bytes.size()), 0);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool LoopbackSocket::receiveAll(std::string& bytes) {
  char buffer[65536];
  while (true) {
    const int received = recv(socket_, buffer, sizeof buffer, 0);
    // Zero means the peer closed its side in order, which is the normal end. After an error, the
    // bytes received so far remain in the caller's string.
    if (received == 0) return true;
    if (received < 0) return false;
    bytes.append(buffer, static_cast<std::size_t>(received));
  }
}

}  // namespace solvane::test
