#pragma once

// The proxy the system's settings name for a URL. On Linux the transfer
// library's own reading of the usual variables (https_proxy, all_proxy,
// no_proxy and their upper-case forms) is the system's setting, so the
// answer is always to leave the choice to it. On Windows the user's proxy
// settings (Internet Options, read through WinHTTP): an automatic
// configuration script or automatic detection first, then the proxy server
// named for HTTPS (or for all protocols) unless the host is on the bypass
// list. A proxy only carries the connection: the server's certificate is
// checked through it as without it.

#include <string>
#include <string_view>

namespace solvane::platform {

enum class ProxyUse {
  LibraryDefault,  // the transfer library decides (its environment variables)
  Direct,          // no proxy for this URL
  Proxy,           // the proxy `url`
};

struct ProxyChoice {
  ProxyUse use = ProxyUse::LibraryDefault;
  std::string url;  // "http://host:port" (or "socks4://host:port") for ProxyUse::Proxy
  // Why the choice fell as it did, for the status log: "script", "settings",
  // "bypass list", "no proxy set".
  std::string source;
};

// May take a while on Windows the first time (an automatic detection asks the
// network): ask once per server. Worker thread.
ProxyChoice systemProxyFor(std::string_view url);

// The Windows proxy settings' text, parsed as WinHTTP and Internet Options
// read it; portable so that its rules are tested on every system.
//
// `servers` is "host:port", or "scheme=host:port" entries separated by ';'
// or blanks ("http=p:80;https=p:443;socks=s:1080"); `bypass` lists host
// patterns with '*' wildcards, "<local>" meaning every host without a dot.
// For an https URL: the "https=" entry, else an entry without a scheme, else
// "socks=" as a SOCKS 4 proxy; a host on the bypass list goes direct.
ProxyChoice proxyFromSettings(std::string_view servers, std::string_view bypass,
                              std::string_view host);

// The host part of an "https://host:port/..." URL, without user info, port or
// the brackets of an IPv6 address; lower case.
std::string urlHost(std::string_view url);

}  // namespace solvane::platform
