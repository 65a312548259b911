/*
 * Takes the launcher's own path from /proc and the data folder from XDG_DATA_HOME or, failing
 * that, HOME, both widened from the system's narrow text.
 */
#include <cstdlib>

#include "platform/locations.h"
#include "platform/native_path_linux.h"
#include "platform/text_conversion.h"

namespace solvane::platform {

namespace {

std::optional<std::string> absoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  // A relative value counts as unset, so the caller moves on.
  if (!value || value[0] != '/') return std::nullopt;
  std::string path(value);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::wstring ownExecutablePath() { return toWide(readWholeLink("/proc/self/exe")); }

std::optional<std::wstring> localAppDataFolder() {
  if (auto xdg = absoluteEnv("XDG_DATA_HOME")) return toWide(*xdg);
  if (auto home = absoluteEnv("HOME")) {
    // Avoids "//.local/share" when HOME is the root.
    if (*home == "/") home->clear();
    return toWide(*home + "/.local/share");
  }
  return std::nullopt;
}

}  // namespace solvane::platform
