#include "game/install_locations.h"

#include <set>

#include "core/text_table.h"
#include "platform/files.h"
#include "platform/locations.h"
#include "platform/processes.h"

namespace solvane {

namespace {

constexpr std::wstring_view kSeparators = L"\\/";
// Another process's module path is read into a buffer of this many units.
constexpr std::size_t kModulePathUnits = 260;

}  // namespace

std::wstring modulePath() { return platform::ownExecutablePath(); }

std::wstring folderOf(const std::wstring& path) {
  return path.substr(0, path.find_last_of(kSeparators));
}

std::wstring launcherFolder() { return folderOf(modulePath()); }

std::wstring gameFolder() {
  if (auto appData = platform::localAppDataFolder())
    return *appData + std::wstring(TextTable::GameFolderName);
  // folderOf() cuts the separator off as well, so GameFolderName has to bring its own.
  return launcherFolder() + std::wstring(TextTable::GameFolderName);
}

platform::HeldRoot holdGameFolder(bool createMissing) {
  const std::wstring folder = gameFolder();
  // Outside the home folder, the nearest folder above that exists is taken
  // as it is, and the missing ones below it are made.
  std::wstring base = folderOf(folder);
  while (platform::fileKind(base) != platform::FileKind::Directory && folderOf(base) != base) {
    base = folderOf(base);
  }
  if (const auto home = platform::userHomeFolder()) {
    const std::wstring own = platform::systemPath(*home);
    const std::wstring below = platform::systemPath(folder);
    if (below.size() > own.size() + 1 && below.starts_with(own) &&
        kSeparators.find(below[own.size()]) != std::wstring_view::npos) {
      base = *home;
    }
  }
  return platform::HeldRoot::hold(base, std::wstring_view(folder).substr(base.size() + 1),
                                  createMissing);
}

std::shared_ptr<const platform::HeldRoot> gameFolderOfThisRun() {
  static const auto root = std::make_shared<const platform::HeldRoot>(holdGameFolder(true));
  return root;
}

std::wstring gameExecutablePath() {
  return gameFolder() + L"\\" + std::wstring(TextTable::GameExeName);
}

bool fileExists(const std::wstring& path) {
  return platform::fileKind(path) == platform::FileKind::File;
}

bool createDirectories(const std::wstring& path) {
  const std::size_t last = path.find_last_of(kSeparators);
  std::size_t pos = 0;
  for (;;) {
    std::size_t separator = std::wstring::npos;
    // Searching from pos + 1 steps over the separator just handled. "C:\a\b\f.txt" tries "C:",
    // "C:\a" and "C:\a\b", then stops because the separator at 6 is the last one.
    if (pos + 1 < path.size()) separator = path.find_first_of(kSeparators, pos + 1);
    const std::wstring prefix = path.substr(0, separator);
    const auto outcome = platform::createOneDirectory(prefix);
    if (outcome == platform::CreateDirectoryOutcome::Failed) return false;
    if (separator == std::wstring::npos || last == std::wstring::npos || separator >= last) {
      return true;
    }
    pos = separator;
  }
}

bool isGameRunning() {
  std::set<std::uint32_t> examined;
  for (;;) {
    const auto snapshot = platform::processSnapshot();
    if (!snapshot) return false;
    const platform::ProcessEntry* candidate = nullptr;
    for (const auto& process : *snapshot) {
      if (!examined.contains(process.id) && process.imageName == TextTable::GameExeName) {
        candidate = &process;
        break;
      }
    }
    if (!candidate) return false;
    // Each round takes a new snapshot and retires one id; without this the same candidate would be
    // picked again forever.
    examined.insert(candidate->id);
    const std::wstring modulePathOfCandidate =
        platform::processImagePath(candidate->id, kModulePathUnits);
    // The system reports the program's path with every link resolved; the game
    // folder's own path may lead through one.
    const std::wstring expected = gameExecutablePath();
    const std::wstring resolved = platform::resolvedPath(expected);
    // Two empty strings would compare equal, so an expected path that did not resolve is ruled out
    // first.
    if (!resolved.empty() && modulePathOfCandidate == resolved && fileExists(expected)) return true;
  }
}

}  // namespace solvane
