#include "platform/proxy.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace solvane::platform {

namespace {

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

std::vector<std::string_view> entries(std::string_view text) {
  std::vector<std::string_view> found;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("; \t\r\n", start);
    const std::string_view entry = text.substr(start, end - start);
    if (!entry.empty()) found.push_back(entry);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return found;
}

bool sameLetter(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// '*' stands for any run of characters; the comparison ignores case. Goes
// back only to the last star, so a pattern of many stars costs no more than
// the product of the two lengths.
bool wildcardMatch(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && sameLetter(pattern[p], text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool bypassed(std::string_view bypass, std::string_view host) {
  for (const std::string_view pattern : entries(bypass)) {
    if (lower(pattern) == "<local>") {
      if (host.find('.') == std::string_view::npos && host.find(':') == std::string_view::npos) {
        return true;
      }
      continue;
    }
    // "http://host" and "host:port" patterns name the host part alone here.
    std::string_view bare = pattern;
    if (const std::size_t scheme = bare.find("://"); scheme != std::string_view::npos) {
      bare.remove_prefix(scheme + 3);
    }
    if (wildcardMatch(bare, host)) return true;
  }
  return false;
}

// "host:port" as a URL the transfer library takes; an entry that already
// names its scheme keeps it.
std::string proxyUrl(std::string_view server, std::string_view scheme) {
  if (server.find("://") != std::string_view::npos) return std::string(server);
  return std::string(scheme) + "://" + std::string(server);
}

}  // namespace

ProxyChoice proxyFromSettings(std::string_view servers, std::string_view bypass,
                              std::string_view host) {
  std::string_view forHttps;
  std::string_view forAll;
  std::string_view socks;
  for (const std::string_view entry : entries(servers)) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (forAll.empty()) forAll = entry;
      continue;
    }
    const std::string scheme = lower(entry.substr(0, equals));
    const std::string_view server = entry.substr(equals + 1);
    if (server.empty()) continue;
    if (scheme == "https" && forHttps.empty()) forHttps = server;
    if (scheme == "socks" && socks.empty()) socks = server;
  }
  ProxyChoice choice;
  if (forHttps.empty() && forAll.empty() && socks.empty()) {
    choice.source = "no proxy set";
    return choice;
  }
  if (bypassed(bypass, host)) return {ProxyUse::Direct, {}, "bypass list"};
  choice.use = ProxyUse::Proxy;
  choice.source = "settings";
  if (!forHttps.empty()) {
    choice.url = proxyUrl(forHttps, "http");
  } else if (!forAll.empty()) {
    choice.url = proxyUrl(forAll, "http");
  } else {
    choice.url = proxyUrl(socks, "socks4");
  }
  return choice;
}

std::string urlHost(std::string_view url) {
  if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
  }
  url = url.substr(0, url.find_first_of("/?#"));
  if (const std::size_t at = url.rfind('@'); at != std::string_view::npos)
    url.remove_prefix(at + 1);
  if (url.starts_with('[')) return lower(url.substr(1, url.find(']') - 1));
  return lower(url.substr(0, url.find(':')));
}

}  // namespace solvane::platform
