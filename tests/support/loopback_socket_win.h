#pragma once

// A TCP socket to or on 127.0.0.1 for the Windows build of the test support;
// Winsock is started on first use and stays up for the process.

#include <winsock2.h>

#include <string>
#include <string_view>

namespace solvane::test {

class LoopbackSocket {
 public:
  LoopbackSocket();
  ~LoopbackSocket();
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  bool valid() const { return socket_ != INVALID_SOCKET; }
  bool bindAny();  // to a free port on 127.0.0.1
  int localPort() const;
  bool connectTo(int port);
  bool sendAll(std::string_view bytes);
  // Everything until the peer closes; false on a receive error.
  bool receiveAll(std::string& bytes);

 private:
  SOCKET socket_;
};

}  // namespace solvane::test
