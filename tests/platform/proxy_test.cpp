// The Windows proxy settings' text as WinHTTP and Internet Options read it:
// which entry serves an https URL, and which hosts the bypass list sends
// direct. Portable, so its rules are checked on every system.

#include "platform/proxy.h"

#include <gtest/gtest.h>

namespace solvane::platform {
namespace {

TEST(ProxySettings, TheHttpsEntryOrTheCommonOneServesAndTheBypassListGoesDirect) {
  struct Case {
    const char* servers;
    const char* bypass;
    const char* host;
    ProxyUse use;
    const char* url;
  };
  const Case cases[] = {
      {"", "", "updates.example", ProxyUse::LibraryDefault, ""},
      {"proxy:8080", "", "updates.example", ProxyUse::Proxy, "http://proxy:8080"},
      {"http=web:80;https=secure:443;ftp=f:21", "", "updates.example", ProxyUse::Proxy,
       "http://secure:443"},
      {"HTTPS=secure:443 proxy:8080", "", "updates.example", ProxyUse::Proxy, "http://secure:443"},
      {"http=web:80;proxy:8080", "", "updates.example", ProxyUse::Proxy, "http://proxy:8080"},
      // Only a plain-HTTP proxy: https goes without one.
      {"http=web:80", "", "updates.example", ProxyUse::LibraryDefault, ""},
      {"socks=s:1080", "", "updates.example", ProxyUse::Proxy, "socks4://s:1080"},
      {"https=", "", "updates.example", ProxyUse::LibraryDefault, ""},
      {"proxy:8080", "<local>", "intranet", ProxyUse::Direct, ""},
      {"proxy:8080", "<local>", "updates.example", ProxyUse::Proxy, "http://proxy:8080"},
      {"proxy:8080", "*.example;10.*", "updates.EXAMPLE", ProxyUse::Direct, ""},
      {"proxy:8080", "*.example;10.*", "10.1.2.3", ProxyUse::Direct, ""},
      {"proxy:8080", "*.example;10.*", "example.org", ProxyUse::Proxy, "http://proxy:8080"},
      {"proxy:8080", "https://updates.example", "updates.example", ProxyUse::Direct, ""},
  };
  for (const Case& c : cases) {
    const ProxyChoice choice = proxyFromSettings(c.servers, c.bypass, c.host);
    EXPECT_EQ(choice.use, c.use) << c.servers << " | " << c.bypass << " | " << c.host;
    EXPECT_EQ(choice.url, c.url) << c.servers << " | " << c.bypass << " | " << c.host;
  }
}

TEST(ProxySettings, TheHostOfAUrlIsTakenWithoutUserPortOrBrackets) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://Updates.Example:8443/patch/latest.txt", "updates.example"},
      {"https://user:secret@updates.example/x", "updates.example"},
      {"https://[::1]:8443/", "::1"},
      {"https://localhost?v=1", "localhost"},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(urlHost(url), host) << url;
}

}  // namespace
}  // namespace solvane::platform
