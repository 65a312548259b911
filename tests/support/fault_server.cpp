#include "support/fault_server.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace solvane::test {

namespace {

namespace fs = std::filesystem;

// Returns a quoted JSON string of hex digits, so quotes, line breaks and zero bytes in paths,
// headers or bodies need no escaping: the bytes "A\n" become "410a".
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // The unsigned type matters: a signed byte of 0x80 or more would shift to a negative index into
  // kDigits.
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return "\"" + text + "\"";
}

std::string_view modeName(FaultMode mode) {
  switch (mode) {
    case FaultMode::Silent:
      return "silent";
    case FaultMode::Drip:
      return "drip";
    case FaultMode::CutShort:
      return "cut";
    case FaultMode::Reset:
      return "reset";
    case FaultMode::Ranges:
      return "ranges";
    case FaultMode::Endless:
      return "endless";
    case FaultMode::Respond:
      break;
  }
  return "respond";
}

// Headers are written as a list of pairs and not as a JSON object, which keeps their order and
// lets a name occur twice.
std::string routeJson(const FaultRoute& route) {
  std::string headers;
  for (const auto& [name, value] : route.headers) {
    if (!headers.empty()) headers += ",";
    headers += "[" + hex(name) + "," + hex(value) + "]";
  }
  return "{\"path_hex\":" + hex(route.path) + ",\"status\":" + std::to_string(route.status) +
         ",\"headers_hex\":[" + headers + "],\"body_hex\":" + hex(route.body) + ",\"mode\":\"" +
         std::string(modeName(route.mode)) +
         "\",\"interval_ms\":" + std::to_string(route.dripIntervalMs) +
         ",\"keep\":" + std::to_string(route.keepBytes) + "}";
}

// Paths go through hostPath because the script opens these files, not this process. The names
// "port" and "requests.log" must agree with those the constructor and requestLog() read.
std::string configJson(const fs::path& work, const std::vector<FaultRoute>& routes,
                       ServerIdentity identity) {
  const CertificateFiles& certificate = certificateFor(identity);
  std::string list;
  for (const FaultRoute& route : routes) {
    if (!list.empty()) list += ",";
    list += routeJson(route);
  }
  return "{\"cert_hex\":" + hex(hostPath(certificate.certificate)) +
         ",\"key_hex\":" + hex(hostPath(certificate.key)) +
         ",\"port_file_hex\":" + hex(hostPath(work / "port")) +
         ",\"log_file_hex\":" + hex(hostPath(work / "requests.log")) + ",\"routes\":[" + list +
         "]}";
}

// Where fault_server.py lives: the test runner says so, or it sits beside this file.
fs::path scriptPath() {
  // A variable that is set but empty counts as unset and falls through to the source folder.
  if (const char* folder = std::getenv("SOLVANE_TEST_SUPPORT"); folder && *folder) {
    return fs::path(folder) / "fault_server.py";
  }
  return fs::path(__FILE__).parent_path() / "fault_server.py";
}

}  // namespace

// The other factories start from this one and then change just the mode and the fields it uses, so
// everything else keeps the defaults of FaultRoute.
FaultRoute FaultRoute::respond(std::string path, int status, std::string body) {
  FaultRoute route;
  route.path = std::move(path);
  route.status = status;
  route.body = std::move(body);
  return route;
}

FaultRoute FaultRoute::redirect(std::string path, int status, std::string location) {
  FaultRoute route = respond(std::move(path), status);
  if (!location.empty()) route.headers.emplace_back("Location", std::move(location));
  return route;
}

FaultRoute FaultRoute::silent(std::string path) {
  FaultRoute route = respond(std::move(path), 200);
  route.mode = FaultMode::Silent;
  return route;
}

FaultRoute FaultRoute::drip(std::string path, std::string body, int intervalMs) {
  FaultRoute route = respond(std::move(path), 200, std::move(body));
  route.mode = FaultMode::Drip;
  route.dripIntervalMs = intervalMs;
  return route;
}

FaultRoute FaultRoute::cutShort(std::string path, std::string body, std::size_t keepBytes) {
  FaultRoute route = respond(std::move(path), 200, std::move(body));
  route.mode = FaultMode::CutShort;
  route.keepBytes = keepBytes;
  return route;
}

FaultRoute FaultRoute::reset(std::string path, std::string body, std::size_t keepBytes) {
  FaultRoute route = cutShort(std::move(path), std::move(body), keepBytes);
  route.mode = FaultMode::Reset;
  return route;
}

FaultRoute FaultRoute::ranges(std::string path, std::string body) {
  FaultRoute route = respond(std::move(path), 200, std::move(body));
  route.mode = FaultMode::Ranges;
  return route;
}

FaultRoute FaultRoute::endless(std::string path, std::string block) {
  FaultRoute route = respond(std::move(path), 200, std::move(block));
  route.mode = FaultMode::Endless;
  return route;
}

FaultServer::FaultServer(const std::vector<FaultRoute>& routes, ServerIdentity identity) {
  const fs::path config = work_ / "config.json";
  const fs::path portFile = work_ / "port";
  // The configuration must be complete before the process starts, since the script gets its path
  // as an argument.
  writeFile(config, configJson(work_.path(), routes, identity));
  process_ =
      ServerProcess({"python3", hostPath(scriptPath()), hostPath(config)}, work_ / "output.log");
  // The configuration names no port; the script reports the one it uses through the port file,
  // whose appearance is the sign that it is up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(portFile)) {
    // A child that has exited ends the wait at once instead of using up the 10 seconds. The
    // destructor does not run when a constructor throws, so the process is stopped here before its
    // output is read into the message.
    if (!process_.running() || std::chrono::steady_clock::now() > deadline) {
      process_.stop();
      throw std::runtime_error("fault server did not start: " + readFile(work_ / "output.log"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // std::stoi throws on an empty string, so the script has to make the file appear with the number
  // already in it.
  port_ = std::stoi(readFile(portFile));
}

// Stopping in the destructor body ends the server before the members go, while the folder it
// writes to still exists.
FaultServer::~FaultServer() { process_.stop(); }

std::string FaultServer::baseUrl() const { return "https://localhost:" + std::to_string(port_); }

std::vector<std::string> FaultServer::requestLog(std::size_t /*atLeast*/) const {
  std::vector<std::string> targets;
  // Reads the whole log from the start on every call, so the result covers the server's life so
  // far; a log that does not exist yet gives an empty list. Binary mode keeps Windows from
  // translating line ends.
  std::ifstream log(work_ / "requests.log", std::ios::binary);
  for (std::string line; std::getline(log, line);) targets.push_back(line);
  return targets;
}

}  // namespace solvane::test
