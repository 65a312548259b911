#include "game/uninstall.h"

#include <string>
#include <string_view>
#include <vector>

#include "core/text_table.h"
#include "game/installed_files.h"
#include "game/relative_path.h"
#include "platform/contained_files.h"
#include "platform/text_conversion.h"

namespace solvane {

namespace {

constexpr std::wstring_view kSeparators = L"\\/";

void removeListedPath(const platform::HeldRoot& gameFolder, const std::wstring& name) {
  platform::removeFileBelow(gameFolder, name);
  // Leftovers of a download that never got unpacked, or of an unpack cut short.
  platform::removeFileBelow(gameFolder, name + std::wstring(kArchiveSuffix));
  platform::removeFileBelow(gameFolder, name + std::wstring(kUnpackSuffix));
  // Deepest folder first; each goes only once it is empty.
  for (std::size_t end = name.size(); end > 0;) {
    const std::size_t separator = name.find_last_of(kSeparators, end - 1);
    if (separator == std::wstring::npos || separator == 0) break;
    platform::removeEmptyDirectoryBelow(gameFolder, std::wstring_view(name).substr(0, separator));
    end = separator;
  }
}

// launcher.ini goes first, and durably: a run stopped half way then leaves a
// folder with no installed version, whose next start checks every file and
// installs what is missing, never one that names a game whose files are gone.
void forgetInstalledGame(const platform::HeldRoot& gameFolder) {
  const std::wstring stateFile(TextTable::LauncherIniName);
  platform::removeFileBelow(gameFolder, stateFile);
  // Left by a write of the state file that was cut short.
  platform::removeFileBelow(gameFolder, stateFile + std::wstring(platform::kReplacementSuffix));
  platform::flushFileSystemOf(gameFolder);
}

}  // namespace

void runUninstall(const platform::HeldRoot& gameFolder) {
  forgetInstalledGame(gameFolder);
  for (const std::string& line :
       readInstalledFiles(gameFolder).value_or(std::vector<std::string>{})) {
    // unins.ini lies in the player's writable folder while the launcher may run
    // with more rights: a line is only trusted to name something inside the game folder.
    if (isContainedRelativePath(line)) removeListedPath(gameFolder, toWide(line));
  }
  const std::wstring list(TextTable::UninsIniName);
  platform::removeFileBelow(gameFolder, list);
  platform::removeFileBelow(gameFolder, list + std::wstring(platform::kReplacementSuffix));
}

}  // namespace solvane
