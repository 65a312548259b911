#include "config/launcher_state.h"

#include <optional>
#include <vector>

#include "core/text_table.h"
#include "core/tokens.h"
#include "platform/profile.h"
#include "platform/text_conversion.h"
#include "platform/text_lines.h"

namespace solvane {

namespace {

constexpr std::wstring_view kSection = L"Config";
constexpr std::string_view kLauncherEntry = "launcher=";

std::wstring stateFile(const std::wstring& gameFolder) {
  return gameFolder + std::wstring(TextTable::LauncherIniName);
}

void writeVersion(const std::wstring& gameFolder, const wchar_t* key, std::int32_t version) {
  platform::writeProfileString(stateFile(gameFolder), std::wstring(kSection), key,
                               toWide(decimal(version)));
}

bool isSectionHeader(const std::string& line) {
  const std::size_t first = line.find_first_not_of(" \t");
  return first != std::string::npos && line[first] == '[';
}

// Where a new launcher line goes: after the last non-blank line of [Config],
// so the entry stays inside that section; at the end when there is none.
std::size_t placeForNewEntry(const std::vector<std::string>& lines) {
  std::optional<std::size_t> end;
  bool inConfig = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (isSectionHeader(lines[i])) {
      if (inConfig) break;
      const std::size_t open = lines[i].find('[');
      const std::size_t close = lines[i].find(']', open);
      inConfig = close != std::string::npos &&
                 toWide(lines[i].substr(open + 1, close - open - 1)) == kSection;
      if (inConfig) end = i + 1;
      continue;
    }
    if (inConfig && lines[i].find_first_not_of(" \t") != std::string::npos) end = i + 1;
  }
  return end.value_or(lines.size());
}

}  // namespace

InstalledVersions readInstalledVersions(const std::wstring& gameFolder) {
  const std::wstring file = stateFile(gameFolder);
  const std::wstring section(kSection);
  return {platform::readProfileInt(file, section, L"launcher_version", kDefaultLauncherVersion),
          platform::readProfileInt(file, section, L"game_version", 0)};
}

void writeLauncherVersion(const std::wstring& gameFolder, std::int32_t version) {
  writeVersion(gameFolder, L"launcher_version", version);
}

void writeGameVersion(const std::wstring& gameFolder, std::int32_t version) {
  writeVersion(gameFolder, L"game_version", version);
}

void recordLauncherPath(const std::wstring& gameFolder, const std::wstring& launcherPath) {
  const std::wstring path = stateFile(gameFolder);
  std::vector<std::string> lines = platform::readTextLines(path);
  const std::string entry = std::string(kLauncherEntry) + toUtf8(launcherPath);
  bool replaced = false;
  for (std::string& line : lines) {
    // Any line holding the key text becomes the entry, wherever the text stands.
    if (line.find(kLauncherEntry) != std::string::npos) {
      line = entry;
      replaced = true;
    } else {
      line = toUtf8(toWide(line));
    }
  }
  if (!replaced) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(placeForNewEntry(lines)), entry);
  }
  platform::replaceWithTextLines(path, lines);
}

}  // namespace solvane
