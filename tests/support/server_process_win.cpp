/*
 * Controls a server on the host by sending requests to the broker: "start" yields the pid, "poll"
 * tells whether it still runs and "stop" ends it. Since pid_ is a number of the host's system, it
 * must not be given to Windows process functions. The port functions open their loopback sockets
 * in this process and ask the broker only whether the server is alive.
 */
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/host_broker_win.h"
#include "support/loopback_socket_win.h"
#include "support/server_process.h"
#include "support/test_support.h"

// The servers are the host's programs: the broker starts, watches and stops
// them; their pids are the host's.

namespace solvane::test {

ServerProcess::ServerProcess(const std::vector<std::string>& argv,
                             const std::filesystem::path& outputFile) {
  std::vector<std::pair<std::string, std::string>> fields;
  // Every argument becomes a field of its own with the same key "arg", so their order carries the
  // order of the command line.
  for (const std::string& argument : argv) fields.emplace_back("arg", argument);
  fields.emplace_back("output", hostPath(outputFile));
  pid_ = static_cast<int>(askHost("start", fields).numbers.at("pid"));
}

bool ServerProcess::running() {
  if (pid_ <= 0) return false;
  if (askHost("poll", {{"pid", std::to_string(pid_)}}).numbers.at("running") == 0) pid_ = -1;
  return pid_ > 0;
}

void ServerProcess::stop() {
  if (pid_ <= 0) return;
  // The destructor calls stop(), and an exception leaving a destructor would terminate the whole
  // test program.
  try {
    askHost("stop", {{"pid", std::to_string(pid_)}});
  } catch (const std::exception&) {
    // The broker has gone, and with it what it started.
  }
  pid_ = -1;
}

int freeLocalPort() {
  LoopbackSocket probe;
  // No socket is ever bound to port 0, so 0 can stand for failure here.
  const int port = probe.bindAny() ? probe.localPort() : 0;
  if (port == 0) throw std::runtime_error("cannot find a free port on 127.0.0.1");
  return port;
}

bool waitForLocalPort(int port, ServerProcess& process, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Asking before each attempt ends the wait as soon as the server has died, rather than at the
    // deadline.
    if (!process.running()) return false;
    LoopbackSocket client;
    if (client.connectTo(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace solvane::test
