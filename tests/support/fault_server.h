#pragma once

// A scriptable HTTPS server on 127.0.0.1 (fault_server.py) for tests of what
// goes wrong on the wire: any status, redirects with or without Location, empty
// bodies, a server that never answers, a slow drip, a body cut short, a body
// served in ranges, a body without an end, and a log of every request target as the server saw it
// (with the Range header when one was sent). Stopped by its pid.
//
//   FaultServer server({FaultRoute::respond("/patch/latest.txt", 200, sealed),
//                       FaultRoute::redirect("/old", 302, "/patch/latest.txt"),
//                       FaultRoute::silent("/hang")});
//   client.fetchToMemory(server.baseUrl() + "/old", body);
//   server.requestLog();  // {"/old?v=...", "/patch/latest.txt"}
//
// Paths not in the table answer 404 with an empty body. Routes of the same
// path answer its requests in turn, the last one every request after that:
//
//   {FaultRoute::reset("/f", body, 100), FaultRoute::respond("/f", 503),
//    FaultRoute::ranges("/f", body)}  // a reset, a 503, then the file

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/server_process.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"

namespace solvane::test {

enum class FaultMode {
  Respond,   // status, headers and body
  Silent,    // read the request and send nothing, ever
  Drip,      // status and headers, then the body one byte per interval
  CutShort,  // announce the whole body, send `keepBytes` of it, close
  Reset,     // as CutShort, but the connection is reset (RST), not closed
  Ranges,    // as Respond, but "Range: bytes=N-" gets 206 with the rest (416 past the end)
  Endless,   // status and headers without a length, then the body over and over until the
             // client goes
};

struct FaultRoute {
  std::string path;  // request path as sent (percent-escaped), without the query
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  FaultMode mode = FaultMode::Respond;
  int dripIntervalMs = 0;
  std::size_t keepBytes = 0;

  static FaultRoute respond(std::string path, int status, std::string body = {});
  // No Location header when `location` is empty.
  static FaultRoute redirect(std::string path, int status, std::string location);
  static FaultRoute silent(std::string path);
  static FaultRoute drip(std::string path, std::string body, int intervalMs);
  static FaultRoute cutShort(std::string path, std::string body, std::size_t keepBytes);
  static FaultRoute reset(std::string path, std::string body, std::size_t keepBytes);
  static FaultRoute ranges(std::string path, std::string body);
  // `block` (not empty) repeated for ever.
  static FaultRoute endless(std::string path, std::string block);
};

class FaultServer {
 public:
  // Throws std::runtime_error if the server does not come up.
  explicit FaultServer(const std::vector<FaultRoute>& routes,
                       ServerIdentity identity = ServerIdentity::Localhost);
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  // "https://localhost:PORT", no trailing slash.
  std::string baseUrl() const;
  int port() const { return port_; }
  // Request targets (path and query, as sent) in arrival order, each followed
  // by " Range: <value>" when the request asked for a range. Each is logged
  // before its answer starts; `atLeast` exists for symmetry with NginxServer.
  std::vector<std::string> requestLog(std::size_t atLeast = 0) const;

 private:
  TempDir work_;
  int port_ = 0;
  ServerProcess process_;
};

}  // namespace solvane::test
