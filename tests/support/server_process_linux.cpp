/*
 * Starts a server with posix_spawnp, ends it by signals, and finds and probes TCP ports on the
 * loopback address. The state shared by the methods is pid_: positive while there may be a child
 * to reap, -1 afterwards, which keeps a later signal from reaching an unrelated process that got
 * the same pid. waitForLocalPort calls running() between its attempts, so it too can reap the
 * child and clear the pid.
 */
#include "support/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace solvane::test {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

class Socket {
 public:
  Socket() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// With WNOHANG a child that still runs makes waitpid return 0, hence false; with options 0 the
// call blocks until the child ends. ECHILD means there is no such child left to wait for and
// counts as ended.
bool reapIfEnded(int pid, int options) {
  int status = 0;
  const int result = waitpid(pid, &status, options);
  return result == pid || (result < 0 && errno == ECHILD);
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& argv,
                             const std::filesystem::path& outputFile) {
  std::vector<char*> arguments;
  // The pointers borrow the strings of argv, which stay alive throughout the spawn call. The null
  // pointer added after them marks the end of the list.
  for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  // The actions run in the order they were added, so descriptor 1 must already be the output file
  // when it is duplicated to 2.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (error != 0) {
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
  }
  pid_ = pid;
}

bool ServerProcess::running() {
  if (pid_ <= 0) return false;
  if (reapIfEnded(pid_, WNOHANG)) pid_ = -1;
  return pid_ > 0;
}

void ServerProcess::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // 500 rounds of 10 ms give the program about 5 s to react to SIGTERM.
  for (int i = 0; i < 500; ++i) {
    if (reapIfEnded(pid_, WNOHANG)) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  reapIfEnded(pid_, 0);
  pid_ = -1;
}

int freeLocalPort() {
  Socket probe;
  // Port 0 lets the kernel choose a free port, and getsockname then reads the choice back into the
  // same address. The probe closes on return, which frees the port for the server.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (probe.fd() < 0 || bind(probe.fd(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(probe.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot find a free port on 127.0.0.1");
  }
  return ntohs(address.sin_port);
}

bool waitForLocalPort(int port, ServerProcess& process, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!process.running()) return false;
    // Each attempt gets a new socket, because POSIX leaves the state of a socket unspecified after
    // a failed connect.
    Socket client;
    const sockaddr_in address = loopback(port);
    if (connect(client.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace solvane::test
