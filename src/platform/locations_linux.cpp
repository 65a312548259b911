#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/locations.h"
#include "platform/native_path_linux.h"
#include "platform/root_owned_linux.h"
#include "platform/text_conversion.h"
#include "platform/user_accounts_linux.h"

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

std::wstring dataFolderIn(std::string home) {
  if (home == "/") home.clear();
  return toWide(home + "/.local/share");
}

// Root serves only a folder no one else can change: the one the environment
// names when root alone controls it, else the one in root's own home from the
// password database (HOME and XDG_DATA_HOME may be another user's, kept by su).
std::optional<std::wstring> rootsDataFolder() {
  if (const auto xdg = absoluteEnv("XDG_DATA_HOME")) {
    if (const auto controlled = rootControlledPath(*xdg)) return toWide(*controlled);
  }
  const auto root = userAccount(0);
  if (!root || root->home.empty() || root->home.front() != '/') return std::nullopt;
  std::string home = root->home;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return dataFolderIn(home);
}

}  // namespace

std::wstring ownExecutablePath() { return toWide(readWholeLink("/proc/self/exe")); }

std::optional<std::wstring> localAppDataFolder() {
  if (geteuid() == 0) return rootsDataFolder();
  if (auto xdg = absoluteEnv("XDG_DATA_HOME")) return toWide(*xdg);
  if (auto home = absoluteEnv("HOME")) return dataFolderIn(*home);
  return std::nullopt;
}

std::optional<std::wstring> userHomeFolder() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 4096);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (!found || !found->pw_dir || found->pw_dir[0] != '/') return std::nullopt;
  std::string home(found->pw_dir);
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return toWide(home);
}

}  // namespace solvane::platform
