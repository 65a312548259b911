// The Windows proxy settings' text (the user's Internet Settings) and URL
// hosts. The input is the servers, the bypass list and the host, split at
// the first two NUL bytes. The choice must be one of the three and name a
// proxy URL exactly when it is one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t first = input.find('\0');
  const std::string_view servers = input.substr(0, first);
  const std::string_view rest = first == std::string_view::npos ? "" : input.substr(first + 1);
  const std::size_t second = rest.find('\0');
  const std::string_view bypass = rest.substr(0, second);
  const std::string_view host = second == std::string_view::npos ? "" : rest.substr(second + 1);

  using solvane::platform::ProxyUse;
  const solvane::platform::ProxyChoice choice =
      solvane::platform::proxyFromSettings(servers, bypass, host);
  const bool named = choice.use == ProxyUse::Proxy;
  if (named != !choice.url.empty()) std::abort();
  if (named && choice.url.find("://") == std::string::npos) std::abort();
  if (choice.use != ProxyUse::LibraryDefault && choice.use != ProxyUse::Direct && !named) {
    std::abort();
  }
  const std::string urlHost = solvane::platform::urlHost(input);
  if (urlHost.size() > input.size()) std::abort();
  return 0;
}
