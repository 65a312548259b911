#pragma once

// tinyproxy on 127.0.0.1 as the player's HTTP proxy, for tests: it tunnels
// CONNECT requests to the one port it is given (an HTTPS server of the
// test) and logs every request it gets. Started on a free port in its own
// temporary folder; stopped by its pid.
//
//   NginxServer nginx(site);
//   ProxyServer proxy(nginx.port());
//   // https_proxy=proxy.url() ... the launcher fetches from nginx.baseUrl()
//   proxy.requests();  // {"CONNECT localhost:PORT HTTP/1.1", ...}

#include <string>
#include <vector>

#include "support/server_process.h"
#include "support/test_support.h"

namespace solvane::test {

class ProxyServer {
 public:
  // Throws std::runtime_error if tinyproxy does not come up.
  explicit ProxyServer(int connectPort);
  ~ProxyServer();
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string url() const;
  // The request line of every request the proxy got, in order.
  std::vector<std::string> requests() const;

 private:
  TempDir work_;
  int port_ = 0;
  ServerProcess process_;
};

}  // namespace solvane::test
