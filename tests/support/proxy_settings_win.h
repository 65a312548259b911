#pragma once

// The Windows user's proxy settings for one test, in the Wine prefix's
// registry the way Internet Options writes them, removed again at the end.
// The registry is every Wine program's of the lane: tests that set them run
// alone (RUN_SERIAL).

#include <string>

namespace solvane::test {

class WindowsProxySettings {
 public:
  // "Use a proxy server" (`server`, with `bypass` when not empty) and "Use
  // automatic configuration script" (`script`, when not empty): the Internet
  // Settings values, and with `connectionBlob` their binary copy
  // (Connections\DefaultConnectionSettings), which WinHTTP reads.
  WindowsProxySettings(const std::string& server, const std::string& bypass, bool connectionBlob,
                       const std::string& script = {});
  ~WindowsProxySettings();
  WindowsProxySettings(const WindowsProxySettings&) = delete;
  WindowsProxySettings& operator=(const WindowsProxySettings&) = delete;
};

}  // namespace solvane::test
