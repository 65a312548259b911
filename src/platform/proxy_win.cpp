#include "platform/proxy.h"

#include <windows.h>
#include <winhttp.h>

#include <optional>

#include "platform/text_conversion.h"

namespace solvane::platform {

namespace {

constexpr const wchar_t* kInternetSettings =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// WinHTTP's strings are the caller's to free.
struct GlobalText {
  wchar_t* text = nullptr;
  GlobalText() = default;
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  ~GlobalText() {
    if (text) GlobalFree(text);
  }
  std::string utf8() const { return text ? toUtf8(text) : std::string(); }
};

struct UserSettings {
  bool autoDetect = false;
  GlobalText scriptUrl;
  GlobalText servers;
  GlobalText bypass;
};

struct Session {
  HINTERNET handle = nullptr;
  Session() {
    handle = WinHttpOpen(L"Solvane", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                         WINHTTP_NO_PROXY_BYPASS, 0);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (handle) WinHttpCloseHandle(handle);
  }
};

// What an automatic configuration script (named, or found by detection)
// says for the URL; nothing when there is none or it cannot be run.
std::optional<ProxyChoice> fromScript(const UserSettings& settings, std::string_view url) {
  if (!settings.autoDetect && !settings.scriptUrl.text) return std::nullopt;
  Session session;
  if (!session.handle) return std::nullopt;
  // A network without a detection answer must not hold the first request long.
  constexpr int kScriptTimeoutMs = 5000;
  WinHttpSetTimeouts(session.handle, kScriptTimeoutMs, kScriptTimeoutMs, kScriptTimeoutMs,
                     kScriptTimeoutMs);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (settings.scriptUrl.text) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = settings.scriptUrl.text;
  }
  if (settings.autoDetect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  const std::wstring wideUrl = toWide(url);
  const BOOL found = WinHttpGetProxyForUrl(session.handle, wideUrl.c_str(), &options, &info);
  GlobalText proxies;
  GlobalText bypass;
  proxies.text = info.lpszProxy;
  bypass.text = info.lpszProxyBypass;
  if (!found) return std::nullopt;
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !proxies.text) {
    return ProxyChoice{ProxyUse::Direct, {}, "script"};
  }
  // The script's list in order: its first proxy.
  ProxyChoice choice = proxyFromSettings(proxies.utf8(), {}, urlHost(url));
  choice.source = "script";
  return choice;
}

// A text value of the user's Internet Settings; empty when missing.
std::string settingsText(const wchar_t* name) {
  wchar_t value[2048];
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, kInternetSettings, name, RRF_RT_REG_SZ, nullptr, value,
                   &size) != ERROR_SUCCESS) {
    return {};
  }
  return toUtf8(value);
}

// The proxy server as the Internet Settings values name it (ProxyEnable,
// ProxyServer, ProxyOverride): what tools and policies that write only these
// values set, where WinHTTP's own copy of the settings says nothing.
ProxyChoice fromSettingsValues(std::string_view url) {
  DWORD enabled = 0;
  DWORD size = sizeof enabled;
  if (RegGetValueW(HKEY_CURRENT_USER, kInternetSettings, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr,
                   &enabled, &size) != ERROR_SUCCESS ||
      enabled == 0) {
    return {ProxyUse::LibraryDefault, {}, "no proxy set"};
  }
  return proxyFromSettings(settingsText(L"ProxyServer"), settingsText(L"ProxyOverride"),
                           urlHost(url));
}

}  // namespace

ProxyChoice systemProxyFor(std::string_view url) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return fromSettingsValues(url);
  UserSettings settings;
  settings.autoDetect = config.fAutoDetect != FALSE;
  settings.scriptUrl.text = config.lpszAutoConfigUrl;
  settings.servers.text = config.lpszProxy;
  settings.bypass.text = config.lpszProxyBypass;
  if (std::optional<ProxyChoice> scripted = fromScript(settings, url)) return *scripted;
  if (!settings.servers.text) return fromSettingsValues(url);
  return proxyFromSettings(settings.servers.utf8(), settings.bypass.utf8(), urlHost(url));
}

}  // namespace solvane::platform
