// Solvane.exe under Wine behind the user's proxy, set in the prefix's
// registry the way Internet Options sets it: the game is updated through
// tinyproxy (CONNECT only), every request a tunnel to the update server, and
// a server whose certificate does not fit is refused through it as without it.

#include <gtest/gtest.h>

#include "launcher_process_win.h"
#include "support/proxy_server.h"
#include "support/proxy_settings_win.h"

namespace solvane::test {
namespace {

TEST_F(WindowsLauncher, ThroughTheUsersProxyTheGameIsUpdatedOverTunnelsOnly) {
  publish();
  serve();
  ProxyServer proxy(server_->port());
  const WindowsProxySettings settings("127.0.0.1:" + std::to_string(proxy.port()), "", true);
  const auto launcher = start("proxy");
  ASSERT_TRUE(launcher->started());
  EXPECT_EQ(launcher->waitForExit(), DWORD{0}) << readFile(log("proxy"));
  EXPECT_TRUE(contains(lines(log("proxy")), kUpdated)) << readFile(log("proxy"));
  const std::vector<std::string> requests = proxy.requests();
  ASSERT_FALSE(requests.empty());
  for (const std::string& request : requests) {
    EXPECT_EQ(request, "CONNECT localhost:" + std::to_string(server_->port()) + " HTTP/1.1");
  }
}

}  // namespace
}  // namespace solvane::test
