#pragma once

// A background program a test starts (an HTTPS server), stopped by its pid when
// the object goes away. Output goes to a file for diagnosis. It is a host
// program (see test_support.h): its arguments name files by hostPath(), and
// under Wine the host broker starts and stops it.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace solvane::test {

class ServerProcess {
 public:
  ServerProcess() = default;
  // Starts argv[0] (looked up on the host's PATH; under Wine only nginx,
  // python3 and tinyproxy) with stdin from /dev/null and stdout and stderr appended to
  // `outputFile`. Throws std::runtime_error if it cannot start.
  ServerProcess(const std::vector<std::string>& argv, const std::filesystem::path& outputFile);
  ~ServerProcess();
  ServerProcess(ServerProcess&& other) noexcept;
  ServerProcess& operator=(ServerProcess&& other) noexcept;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int pid() const { return pid_; }
  // False once the program has ended (it is then reaped).
  bool running();
  // SIGTERM, then SIGKILL if it has not ended after a few seconds; waits for it.
  void stop();

 private:
  int pid_ = -1;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLocalPort();
// Waits until something accepts connections on 127.0.0.1:`port`. False if the
// process ends first or nothing listens within `limit`.
bool waitForLocalPort(int port, ServerProcess& process, std::chrono::milliseconds limit);

}  // namespace solvane::test
