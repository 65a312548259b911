// The whole launcher behind the player's proxy (tinyproxy on 127.0.0.1,
// named by https_proxy as a desktop or shell sets it): every request goes
// through the proxy as a CONNECT tunnel, and the server's certificate is
// still checked through it; a proxy that is not there is no way around it.

#include <gtest/gtest.h>

#include "launcher_world.h"
#include "support/proxy_server.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kConnectFailed = "status\t10\tCould not connect to update server!";

// Every request the proxy got was a tunnel to the update server.
void expectOnlyTunnelsTo(const ProxyServer& proxy, int serverPort) {
  const std::vector<std::string> requests = proxy.requests();
  EXPECT_FALSE(requests.empty());
  for (const std::string& request : requests) {
    EXPECT_EQ(request, "CONNECT localhost:" + std::to_string(serverPort) + " HTTP/1.1");
  }
}

TEST_F(LauncherWorld, ThroughTheProxyTheGameIsUpdatedOverTunnelsOnly) {
  publish("1.0.0");
  serve();
  ProxyServer proxy(server_->port());
  const fs::path home = root_ / "home";
  const Exit exit =
      start(home, {}, {{"https_proxy", proxy.url()}, {"no_proxy", std::nullopt}})->waitForExit();
  ASSERT_TRUE(exit.ended) << readFile(home / "output.txt");
  EXPECT_EQ(exit.code, 0);
  EXPECT_TRUE(inOrder(lines(home / "status.log"), kUpdated, kStarted))
      << readFile(home / "status.log");
  expectOnlyTunnelsTo(proxy, server_->port());
}

TEST_F(LauncherWorld, ThroughTheProxyTheServersCertificateIsStillChecked) {
  publish("1.0.0");
  NginxOptions otherHost;
  otherHost.identity = ServerIdentity::OtherHost;
  serve(otherHost);
  ProxyServer proxy(server_->port());
  const fs::path home = root_ / "home";
  // The launcher then waits for the player's Repair; the test ends it.
  const auto launcher = start(home, {}, {{"https_proxy", proxy.url()}, {"no_proxy", std::nullopt}});
  EXPECT_TRUE(waitForLine(home / "status.log", kConnectFailed)) << readFile(home / "status.log");
  EXPECT_TRUE(waitForLineStarting(home / "status.log", "cause\tTLS certificate refused"))
      << readFile(home / "status.log");
  expectOnlyTunnelsTo(proxy, server_->port());
}

TEST_F(LauncherWorld, AProxyThatIsNotThereIsNoWayAroundIt) {
  publish("1.0.0");
  serve();
  const fs::path home = root_ / "home";
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(freeLocalPort());
  const auto launcher = start(home, {}, {{"https_proxy", nowhere}, {"no_proxy", std::nullopt}});
  EXPECT_TRUE(waitForLine(home / "status.log", kConnectFailed)) << readFile(home / "status.log");
  EXPECT_TRUE(server_->requestLog().empty());
}

}  // namespace
}  // namespace solvane::test
