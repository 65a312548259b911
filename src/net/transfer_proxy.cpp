/*
 * Finds the proxy for a request's server in a process-wide map, asks the platform on a miss, and
 * sets the answer on the curl easy handle.
 */
#include "net/transfer_proxy.h"

#include <curl/curl.h>

#include <map>
#include <mutex>

#include "platform/proxy.h"

namespace solvane {

namespace {

// "https://host:port" of a URL: what a proxy choice depends on.
std::string serverOf(std::string_view url) {
  const std::size_t scheme = url.find("://");
  // The search starts past "://", whose slashes would otherwise end the server part: with "https"
  // the scheme ends at 5, so it starts at 8. Without a path, npos keeps the whole URL.
  const std::size_t pathStart =
      url.find_first_of("/?#", scheme == std::string_view::npos ? 0 : scheme + 3);
  return std::string(url.substr(0, pathStart));
}

// A proxy URL as a cause may name it: without a user name and password.
std::string withoutCredentials(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t at = url.find('@', start);
  if (at == std::string::npos) return url;
  return url.substr(0, start) + url.substr(at + 1);
}

}  // namespace

std::string applySystemProxy(void* handle, std::string_view url) {
  static std::mutex mutex;
  static std::map<std::string, platform::ProxyChoice, std::less<>> byServer;
  CURL* curl = static_cast<CURL*>(handle);
  platform::ProxyChoice choice;
  {
    // Held during the platform's lookup too, so threads that miss on the same server at once ask
    // only once; lookups for other servers wait meanwhile.
    const std::lock_guard lock(mutex);
    const std::string server = serverOf(url);
    auto known = byServer.find(server);
    if (known == byServer.end()) {
      known = byServer.emplace(server, platform::systemProxyFor(url)).first;
    }
    choice = known->second;
  }
  switch (choice.use) {
    case platform::ProxyUse::LibraryDefault:
      // libcurl's own: the environment's variables.
      curl_easy_setopt(curl, CURLOPT_PROXY, static_cast<char*>(nullptr));
      return {};
    case platform::ProxyUse::Direct:
      // An empty string turns proxies off even where the environment names one; a null pointer
      // would not.
      curl_easy_setopt(curl, CURLOPT_PROXY, "");
      return {};
    case platform::ProxyUse::Proxy:
      // libcurl copies the string, so `choice` may end with this call.
      curl_easy_setopt(curl, CURLOPT_PROXY, choice.url.c_str());
      return withoutCredentials(choice.url);
  }
  return {};
}

}  // namespace solvane
