// The Windows user's proxy settings under Wine, set in the prefix's registry
// the way Internet Options sets them: requests to the update server go
// through the proxy (tinyproxy on the host, CONNECT only) with the server's
// certificate still checked; a host on the bypass list goes direct; the
// Internet Settings values alone (as tools and policies write them) count too.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../http_client_fixture.h"
#include "platform/proxy.h"
#include "support/nginx_server.h"
#include "support/proxy_server.h"
#include "support/server_process.h"

namespace solvane {
namespace {

using test::NginxServer;
using test::ProxyServer;

constexpr const wchar_t* kInternetSettings =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const wchar_t* kConnections =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

void appendDword(std::vector<BYTE>& blob, DWORD value) {
  for (int shift = 0; shift < 32; shift += 8) blob.push_back(static_cast<BYTE>(value >> shift));
}

void appendText(std::vector<BYTE>& blob, const std::string& text) {
  appendDword(blob, static_cast<DWORD>(text.size()));
  blob.insert(blob.end(), text.begin(), text.end());
}

// The user's proxy settings for one test, removed again at its end.
class ProxySettings {
 public:
  // What Internet Options writes for "Use a proxy server" (and for "Use
  // automatic configuration script" when `script` names one): the values,
  // and with `connectionBlob` its binary copy, which WinHTTP reads.
  ProxySettings(const std::string& server, const std::string& bypass, bool connectionBlob,
                const std::string& script = {}) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD enable = 1;
    RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable),
                   sizeof enable);
    setText(key, L"ProxyServer", server);
    if (!bypass.empty()) setText(key, L"ProxyOverride", bypass);
    if (!script.empty()) setText(key, L"AutoConfigURL", script);
    RegCloseKey(key);
    if (!connectionBlob) return;
    // Version, change counter, flags (direct, proxy, script), proxy, bypass,
    // script, and the unused tail.
    std::vector<BYTE> blob;
    appendDword(blob, 0x46);
    appendDword(blob, 1);
    appendDword(blob, 0x1 | (server.empty() ? 0 : 0x2) | (script.empty() ? 0 : 0x4));
    appendText(blob, server);
    appendText(blob, bypass);
    appendText(blob, script);
    blob.resize(blob.size() + 32, 0);
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY, blob.data(),
                   static_cast<DWORD>(blob.size()));
    RegCloseKey(key);
  }
  ~ProxySettings() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_ALL_ACCESS, &key) ==
        ERROR_SUCCESS) {
      for (const wchar_t* name :
           {L"ProxyEnable", L"ProxyServer", L"ProxyOverride", L"AutoConfigURL"}) {
        RegDeleteValueW(key, name);
      }
      RegCloseKey(key);
    }
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kConnections, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
      RegDeleteValueW(key, L"DefaultConnectionSettings");
      RegCloseKey(key);
    }
  }
  ProxySettings(const ProxySettings&) = delete;
  ProxySettings& operator=(const ProxySettings&) = delete;

 private:
  static void setText(HKEY key, const wchar_t* name, const std::string& text) {
    const std::wstring wide(text.begin(), text.end());
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                   static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
  }
};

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
    const ProxySettings settings("127.0.0.1:" + std::to_string(proxy.port()), "", c.connectionBlob);
    const platform::ProxyChoice choice = platform::systemProxyFor(nginx.baseUrl() + "/doc.txt");
    EXPECT_EQ(choice.use, platform::ProxyUse::Proxy);
    EXPECT_EQ(choice.url, proxy.url());

    const auto http = trustingClient();
    std::string body;
    EXPECT_TRUE(http->fetchToMemory(nginx.baseUrl() + "/doc.txt", body))
        << describeCause(http->lastFailure());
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
  const ProxySettings settings("", "", true,
                               "http://127.0.0.1:" + std::to_string(scriptPort) + "/proxy.pac");

  const platform::ProxyChoice choice = platform::systemProxyFor(nginx.baseUrl() + "/doc.txt");
  EXPECT_EQ(choice.source, "script");
  EXPECT_EQ(choice.url, proxy.url());
  const auto http = trustingClient();
  std::string body;
  EXPECT_TRUE(http->fetchToMemory(nginx.baseUrl() + "/doc.txt", body))
      << describeCause(http->lastFailure());
  EXPECT_EQ(proxy.requests().size(), 1u);
  scripts.stop();
}

TEST_F(WindowsProxy, ThroughTheProxyTheServersCertificateIsStillChecked) {
  test::NginxOptions otherHost;
  otherHost.identity = test::ServerIdentity::OtherHost;
  NginxServer nginx(dir_ / "site", otherHost);
  ProxyServer proxy(nginx.port());
  const ProxySettings settings("127.0.0.1:" + std::to_string(proxy.port()), "", true);
  const auto http = trustingClient();
  std::string body;
  EXPECT_FALSE(http->fetchToMemory(nginx.baseUrl() + "/doc.txt", body));
  EXPECT_EQ(http->lastFailure().what, kCauseCertificate) << describeCause(http->lastFailure());
  EXPECT_NE(http->lastFailure().detail.find("through the proxy " + proxy.url()), std::string::npos)
      << describeCause(http->lastFailure());
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(WindowsProxy, AHostOnTheBypassListGoesDirect) {
  NginxServer nginx(dir_ / "site");
  ProxyServer proxy(nginx.port());
  const ProxySettings settings("127.0.0.1:" + std::to_string(proxy.port()), "localhost;<local>",
                               true);
  EXPECT_EQ(platform::systemProxyFor(nginx.baseUrl()).use, platform::ProxyUse::Direct);
  const auto http = trustingClient();
  std::string body;
  EXPECT_TRUE(http->fetchToMemory(nginx.baseUrl() + "/doc.txt", body))
      << describeCause(http->lastFailure());
  EXPECT_TRUE(proxy.requests().empty());
}

}  // namespace
}  // namespace solvane
