// The Windows user's proxy settings under Wine, set in the prefix's registry
// the way Internet Options sets them: requests to the update server go
// through the proxy (tinyproxy on the host, CONNECT only) with the server's
// certificate still checked; a host on the bypass list goes direct; the
// Internet Settings values alone (as tools and policies write them) count too.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../http_client_fixture.h"
#include "platform/proxy.h"
#include "support/nginx_server.h"
#include "support/proxy_server.h"
#include "support/proxy_settings_win.h"
#include "support/server_process.h"

namespace solvane {
namespace {

using test::NginxServer;
using test::ProxyServer;

class WindowsProxy : public HttpClientTest {
 protected:
  void SetUp() override { test::writeFile(dir_ / "site" / "doc.txt", "through the proxy"); }
};

TEST_F(WindowsProxy, TheUsersProxySettingsCarryEveryRequestThroughATunnel) {
  struct Case {
    const char* name;
    bool connectionBlob;
  };
  for (const Case c :
       {Case{"as Internet Options sets it", true}, Case{"the values alone", false}}) {
    SCOPED_TRACE(c.name);
    // One server per case: the choice is asked once per server.
    NginxServer nginx(dir_ / "site");
    ProxyServer proxy(nginx.port());
    const test::WindowsProxySettings settings("127.0.0.1:" + std::to_string(proxy.port()), "",
                                              c.connectionBlob);
    const platform::ProxyChoice choice = platform::systemProxyFor(nginx.baseUrl() + "/doc.txt");
    EXPECT_EQ(choice.use, platform::ProxyUse::Proxy);
    EXPECT_EQ(choice.url, proxy.url());

    const auto http = trustingClient();
    std::string body;
    const FailureCause cause = http->fetchToMemory(nginx.baseUrl() + "/doc.txt", body);
    EXPECT_TRUE(cause.empty()) << describeCause(cause);
    EXPECT_EQ(body, "through the proxy");
    EXPECT_EQ(proxy.requests(),
              std::vector<std::string>{"CONNECT localhost:" + std::to_string(nginx.port()) +
                                       " HTTP/1.1"});
  }
}

// An automatic configuration script, served over plain HTTP as on a company
// network, names the proxy.
TEST_F(WindowsProxy, AnAutomaticConfigurationScriptNamesTheProxy) {
  NginxServer nginx(dir_ / "site");
  ProxyServer proxy(nginx.port());
  test::writeFile(dir_ / "pac" / "proxy.pac",
                  "function FindProxyForURL(url, host) {\n"
                  "  if (host == \"localhost\") return \"PROXY 127.0.0.1:" +
                      std::to_string(proxy.port()) +
                      "\";\n"
                      "  return \"DIRECT\";\n"
                      "}\n");
  const int scriptPort = test::freeLocalPort();
  test::ServerProcess scripts({"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                               test::hostPath(dir_ / "pac"), std::to_string(scriptPort)},
                              dir_ / "scripts.log");
  ASSERT_TRUE(test::waitForLocalPort(scriptPort, scripts, std::chrono::seconds(10)));
  const test::WindowsProxySettings settings(
      "", "", true, "http://127.0.0.1:" + std::to_string(scriptPort) + "/proxy.pac");

  const platform::ProxyChoice choice = platform::systemProxyFor(nginx.baseUrl() + "/doc.txt");
  EXPECT_EQ(choice.source, "script");
  EXPECT_EQ(choice.url, proxy.url());
  const auto http = trustingClient();
  std::string body;
  const FailureCause cause = http->fetchToMemory(nginx.baseUrl() + "/doc.txt", body);
  EXPECT_TRUE(cause.empty()) << describeCause(cause);
  EXPECT_EQ(proxy.requests().size(), 1u);
  scripts.stop();
}

TEST_F(WindowsProxy, ThroughTheProxyTheServersCertificateIsStillChecked) {
  test::NginxOptions otherHost;
  otherHost.identity = test::ServerIdentity::OtherHost;
  NginxServer nginx(dir_ / "site", otherHost);
  ProxyServer proxy(nginx.port());
  const test::WindowsProxySettings settings("127.0.0.1:" + std::to_string(proxy.port()), "", true);
  const auto http = trustingClient();
  std::string body;
  const FailureCause cause = http->fetchToMemory(nginx.baseUrl() + "/doc.txt", body);
  EXPECT_EQ(cause.what, kCauseCertificate) << describeCause(cause);
  EXPECT_NE(cause.detail.find("through the proxy " + proxy.url()), std::string::npos)
      << describeCause(cause);
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(WindowsProxy, AHostOnTheBypassListGoesDirect) {
  NginxServer nginx(dir_ / "site");
  ProxyServer proxy(nginx.port());
  const test::WindowsProxySettings settings("127.0.0.1:" + std::to_string(proxy.port()),
                                            "localhost;<local>", true);
  EXPECT_EQ(platform::systemProxyFor(nginx.baseUrl()).use, platform::ProxyUse::Direct);
  const auto http = trustingClient();
  std::string body;
  const FailureCause cause = http->fetchToMemory(nginx.baseUrl() + "/doc.txt", body);
  EXPECT_TRUE(cause.empty()) << describeCause(cause);
  EXPECT_TRUE(proxy.requests().empty());
}

}  // namespace
}  // namespace solvane
