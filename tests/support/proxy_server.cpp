/*
 * Runs tinyproxy as a child process and recovers the requests it got from its log. The constructor
 * writes a configuration that allows CONNECT to a single port, starts the proxy and waits until
 * its port answers. The log lies in the object's temporary folder, where requests() parses it anew
 * on each call.
 */
#include "support/proxy_server.h"

#include <chrono>
#include <fstream>
#include <stdexcept>

namespace solvane::test {

namespace fs = std::filesystem;

namespace {

std::string configuration(const fs::path& work, int port, int connectPort) {
  return "Port " + std::to_string(port) +
         "\n"
         "Listen 127.0.0.1\n"
         "Timeout 60\n"
         "MaxClients 32\n"
         "Allow 127.0.0.1\n"
         "LogLevel Info\n"
         "LogFile \"" +
         hostPath(work / "proxy.log") +
         "\"\n"
         // CONNECT to the test's server only: no other port, no other method
         // leaves the proxy for anything that would need one.
         "ConnectPort " +
         std::to_string(connectPort) +
         "\n"
         "DisableViaHeader Yes\n";
}

}  // namespace

ProxyServer::ProxyServer(int connectPort) {
  // A probed port can be taken before tinyproxy binds it, so each of the five attempts probes
  // again and rewrites the configuration.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = freeLocalPort();
    const fs::path config = work_ / "tinyproxy.conf";
    writeFile(config, configuration(work_.path(), port_, connectPort));
    // The -d flag keeps tinyproxy in the foreground, so process_ holds the proxy itself and can
    // stop it.
    process_ =
        ServerProcess({"/usr/bin/tinyproxy", "-d", "-c", hostPath(config)}, work_ / "output.log");
    if (waitForLocalPort(port_, process_, std::chrono::seconds(10))) return;
    process_.stop();
  }
  std::string log;
  if (fs::exists(work_ / "output.log")) log = readFile(work_ / "output.log");
  throw std::runtime_error("tinyproxy did not start: " + log);
}

ProxyServer::~ProxyServer() { process_.stop(); }

std::string ProxyServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ProxyServer::requests() const {
  // "INFO ... [pid]: Request (file descriptor 7): CONNECT localhost:8443 HTTP/1.1"
  constexpr std::string_view kMarker = "): ";
  std::vector<std::string> lines;
  std::ifstream log(work_ / "proxy.log");
  for (std::string line; std::getline(log, line);) {
    const std::size_t request = line.find("Request (file descriptor");
    if (request == std::string::npos) continue;
    // The search starts at the "Request" text, so an earlier "): " cannot match. The sample line
    // above yields "CONNECT localhost:8443 HTTP/1.1".
    const std::size_t text = line.find(kMarker, request);
    if (text != std::string::npos) lines.push_back(line.substr(text + kMarker.size()));
  }
  return lines;
}

}  // namespace solvane::test
