#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/locations.h"
#include "platform/text_conversion.h"

namespace solvane::platform {

namespace {

// readlink into a buffer that grows until the whole target fits.
std::string readLink(const std::string& link) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < buffer.size())
      return {buffer.data(), static_cast<std::size_t>(length)};
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> absoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  std::string path(value);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::wstring ownExecutablePath() { return toWide(readLink("/proc/self/exe")); }

std::optional<std::wstring> localAppDataFolder() {
  if (auto xdg = absoluteEnv("XDG_DATA_HOME")) return toWide(*xdg);
  if (auto home = absoluteEnv("HOME")) {
    if (*home == "/") home->clear();
    return toWide(*home + "/.local/share");
  }
  return std::nullopt;
}

}  // namespace solvane::platform
