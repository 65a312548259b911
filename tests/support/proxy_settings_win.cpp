/*
 * Writes proxy settings into the current user's registry on construction and deletes them on
 * destruction. The same server, bypass list and script go in twice if asked: as separate values,
 * and packed into one binary value built by the append helpers. The object holds no state, so the
 * destructor clears every value the constructor could have written.
 */
#include "support/proxy_settings_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

namespace solvane::test {

namespace {

constexpr const wchar_t* kInternetSettings =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const wchar_t* kConnections =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// Lowest byte first, whatever the host's order: 0x46 becomes 46 00 00 00.
void appendDword(std::vector<BYTE>& blob, DWORD value) {
  for (int shift = 0; shift < 32; shift += 8) blob.push_back(static_cast<BYTE>(value >> shift));
}

// A byte count, then the characters without a terminator. Empty text still adds its four-byte zero
// count, which keeps the later fields in their places.
void appendText(std::vector<BYTE>& blob, const std::string& text) {
  appendDword(blob, static_cast<DWORD>(text.size()));
  blob.insert(blob.end(), text.begin(), text.end());
}

// Each byte is widened on its own, so the text has to be ASCII. REG_SZ sizes are in bytes and
// include the terminator: four characters are stored as 10 bytes.
void setText(HKEY key, const wchar_t* name, const std::string& text) {
  const std::wstring wide(text.begin(), text.end());
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                 static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

WindowsProxySettings::WindowsProxySettings(const std::string& server, const std::string& bypass,
                                           bool connectionBlob, const std::string& script) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // ProxyEnable is written even without a server, as 0, so a script-only setup has the manual
  // proxy explicitly off.
  const DWORD enable = server.empty() ? 0 : 1;
  RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable),
                 sizeof enable);
  if (!server.empty()) setText(key, L"ProxyServer", server);
  if (!bypass.empty()) setText(key, L"ProxyOverride", bypass);
  if (!script.empty()) setText(key, L"AutoConfigURL", script);
  RegCloseKey(key);
  if (!connectionBlob) return;
  // Version, change counter, flags (direct, proxy, script), proxy, bypass,
  // script, and the unused tail.
  std::vector<BYTE> blob;
  appendDword(blob, 0x46);
  appendDword(blob, 1);
  // Direct is set in every case; a server adds 2 and a script adds 4, so both together give 7 and
  // neither gives 1.
  appendDword(blob, 0x1 | (server.empty() ? 0 : 0x2) | (script.empty() ? 0 : 0x4));
  appendText(blob, server);
  appendText(blob, bypass);
  appendText(blob, script);
  blob.resize(blob.size() + 32, 0);
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY, blob.data(),
                 static_cast<DWORD>(blob.size()));
  RegCloseKey(key);
}

// Opens the keys instead of creating them, so a missing key is simply skipped. Deleting a value
// that was never set only returns an error, which is ignored; the keys themselves stay.
WindowsProxySettings::~WindowsProxySettings() {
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

}  // namespace solvane::test
