#pragma once

// nginx serving a folder over HTTPS on 127.0.0.1, for tests. Started in the
// constructor on a free port with a generated configuration in its own
// temporary folder; stopped by its pid when the object goes away.
//
//   TempDir site;
//   writeFile(site / "patch" / "latest.txt", body);
//   NginxServer server(site.path());                       // or {.gzip = true}
//   HttpClient client(kStallTimeoutMs, testCertificates().caBundle);
//   client.reset();
//   client.fetchToMemory(server.baseUrl() + "/patch/latest.txt", text);
//   server.requestLog(1);  // {"/patch/latest.txt?v=1765..."}

#include <filesystem>
#include <string>
#include <vector>

#include "support/server_process.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"

namespace solvane::test {

struct NginxOptions {
  ServerIdentity identity = ServerIdentity::Localhost;  // certificate presented
  bool gzip = false;  // compress every response for clients that offer gzip
  // Raw directives placed in the http block before the server, e.g. a
  // proxy_cache_path.
  std::string httpDirectives{};
  // Raw directives placed inside the server block, e.g.
  // "location = /old { return 302 /new; }".
  std::string extraDirectives;
};

class NginxServer {
 public:
  // Throws std::runtime_error if nginx does not come up.
  explicit NginxServer(const std::filesystem::path& root, NginxOptions options = {});
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // "https://localhost:PORT", no trailing slash.
  std::string baseUrl() const;
  int port() const { return port_; }
  // Request targets (path and query, as sent) in the order they arrived.
  // nginx writes a line just after the response went out, so this waits up to
  // 5 s for at least `atLeast` lines before it reads them.
  std::vector<std::string> requestLog(std::size_t atLeast = 0) const;

 private:
  TempDir work_;
  int port_ = 0;
  ServerProcess process_;
};

}  // namespace solvane::test
