// launcher.ini is kept the way the system's profile functions keep a file:
// "[Section]" headers and "key=value" lines, names compared without regard to
// letter case, every other line left alone. The launcher line has rules of
// its own (any line holding "launcher=" is it). The file lies in the player's
// folder: it is read and replaced without following a link.

#include "config/launcher_state.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/ascii.h"
#include "core/text_table.h"
#include "core/tokens.h"
#include "platform/contained_files.h"
#include "platform/strong_random.h"
#include "platform/text_conversion.h"
#include "platform/text_lines.h"

namespace solvane {

namespace {

using Lines = std::vector<std::string>;

constexpr std::string_view kSection = "Config";
constexpr std::string_view kLauncherEntry = "launcher=";
constexpr std::string_view kAcceptedSerialKey = "accepted_serial";
constexpr std::string_view kAcceptedGameVersionKey = "accepted_game_version";
constexpr std::string_view kChannelKey = "channel";
constexpr std::string_view kRolloutNumberKey = "rollout_number";
constexpr std::size_t kLongestChannelName = 16;
constexpr std::string_view kSpeedLimitKey = "speed_limit_mb_per_s";
// Above this a cap means nothing on any line: read as none.
constexpr std::int64_t kMostSpeedLimit = 100000;

// The worker (versions, accepted publication) and the UI thread (the
// launcher's path, the speed cap) both change the file: one change at a time,
// so neither writes back a copy that misses the other's.
std::mutex& stateMutex() {
  static std::mutex mutex;
  return mutex;
}

Lines readState(const platform::HeldRoot& gameFolder) {
  const platform::ReadableFile state =
      platform::openForReadingBelow(gameFolder, TextTable::LauncherIniName);
  return state.file ? platform::readTextLines(state.file.get()) : Lines{};
}

void writeState(const platform::HeldRoot& gameFolder, const Lines& lines) {
  platform::replaceFileContentBelow(gameFolder, TextTable::LauncherIniName,
                                    platform::textOfLines(lines));
}

// The section name of a header line; nothing for other lines.
std::optional<std::string_view> headerName(std::string_view line) {
  line = trimmedOf(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return trimmedOf(line.substr(1, close - 1));
}

std::optional<std::string_view> keyOf(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return trimmedOf(line.substr(0, equals));
}

struct Section {
  std::optional<std::size_t> header;  // the first [Config] header
  std::size_t end = 0;                // one past its last non-blank line
};

Section configSection(const Lines& lines) {
  Section section;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (const auto name = headerName(lines[i])) {
      if (section.header) break;
      if (equalIgnoringAsciiCase(*name, kSection)) {
        section.header = i;
        section.end = i + 1;
      }
      continue;
    }
    if (section.header && !trimmedOf(lines[i]).empty()) section.end = i + 1;
  }
  return section;
}

std::optional<std::size_t> keyLine(const Lines& lines, const Section& section,
                                   std::string_view key) {
  if (!section.header) return std::nullopt;
  for (std::size_t i = *section.header + 1; i < section.end; ++i) {
    const auto name = keyOf(lines[i]);
    if (name && equalIgnoringAsciiCase(*name, key)) return i;
  }
  return std::nullopt;
}

// A digit's value in `base`; nothing for a character that is none.
std::optional<std::uint32_t> digitValue(char c, std::uint32_t base) {
  std::uint32_t value = base;
  if (c >= '0' && c <= '9') value = static_cast<std::uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') value = static_cast<std::uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') value = static_cast<std::uint32_t>(c - 'A' + 10);
  if (value >= base) return std::nullopt;
  return value;
}

// The value as the system's profile integer read takes it: a pair of quotes
// around it dropped, and nothing left reads as missing; then leading blanks,
// a sign, "0x", "0o" or "0b" for base 16, 8 or 2 (decimal otherwise), and
// digits up to the first other character, wrapping like a 32-bit number.
std::optional<std::int32_t> profileNumber(std::string_view value) {
  value = trimmedOf(value);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  if (value.empty()) return std::nullopt;
  while (!value.empty() && static_cast<unsigned char>(value.front()) <= ' ') value.remove_prefix(1);
  bool negative = false;
  if (!value.empty() && (value.front() == '-' || value.front() == '+')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  std::uint32_t base = 10;
  if (value.size() >= 2 && value[0] == '0') {
    if (value[1] == 'x') base = 16;
    if (value[1] == 'o') base = 8;
    if (value[1] == 'b') base = 2;
    if (base != 10) value.remove_prefix(2);
  }
  std::uint32_t number = 0;
  for (char c : value) {
    const auto digit = digitValue(c, base);
    if (!digit) break;
    number = number * base + *digit;
  }
  return static_cast<std::int32_t>(negative ? 0u - number : number);
}

std::int32_t readInt(const Lines& lines, const Section& section, std::string_view key,
                     std::int32_t defaultValue) {
  const auto line = keyLine(lines, section, key);
  if (!line) return defaultValue;
  const std::string_view value = std::string_view(lines[*line]).substr(lines[*line].find('=') + 1);
  return profileNumber(value).value_or(defaultValue);
}

// The trimmed text after '=' of `key` in [Config]; nothing when missing.
std::optional<std::string_view> textValue(const Lines& lines, const Section& section,
                                          std::string_view key) {
  const auto line = keyLine(lines, section, key);
  if (!line) return std::nullopt;
  return trimmedOf(std::string_view(lines[*line]).substr(lines[*line].find('=') + 1));
}

// Sets `key` in [Config], adding the key or the section where missing.
void setValue(Lines& lines, std::string_view key, std::int64_t value) {
  const Section section = configSection(lines);
  std::string entry = std::string(key) + "=" + decimal(value);
  if (const auto line = keyLine(lines, section, key)) {
    lines[*line] = std::move(entry);
  } else if (section.header) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(section.end), std::move(entry));
  } else {
    lines.push_back("[" + std::string(kSection) + "]");
    lines.push_back(std::move(entry));
  }
}

void writeVersion(const platform::HeldRoot& gameFolder, std::string_view key,
                  std::int32_t version) {
  const std::lock_guard lock(stateMutex());
  Lines lines = readState(gameFolder);
  setValue(lines, key, version);
  writeState(gameFolder, lines);
}

// A plain decimal count written by this launcher; 0 for anything else, so a
// damaged value never blocks later documents.
std::int64_t readCount(const Lines& lines, const Section& section, std::string_view key) {
  const std::string_view value = textValue(lines, section, key).value_or("");
  if (value.empty() || value.size() > 18 ||
      value.find_first_not_of("0123456789") != std::string_view::npos) {
    return 0;
  }
  std::int64_t count = 0;
  for (const char c : value) count = count * 10 + (c - '0');
  return count;
}

std::string acceptedSerialKey(std::string_view channel) {
  std::string key(kAcceptedSerialKey);
  if (!channel.empty()) key += "_" + std::string(channel);
  return key;
}

// The kept rollout number, when the file holds one of its form.
std::optional<std::int32_t> rolloutNumberIn(const Lines& lines) {
  const std::optional<std::string_view> text =
      textValue(lines, configSection(lines), kRolloutNumberKey);
  // Two digits at most: every such number lies below kRolloutSlots.
  if (!text || text->empty() || text->size() > 2 ||
      text->find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(readCount(lines, configSection(lines), kRolloutNumberKey));
}

}  // namespace

bool isChannelName(std::string_view name) {
  const auto plain = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  return !name.empty() && name.size() <= kLongestChannelName && plain(name.front()) &&
         std::all_of(name.begin(), name.end(), [&](char c) { return plain(c) || c == '-'; });
}

InstalledVersions readInstalledVersions(const platform::HeldRoot& gameFolder) {
  const Lines lines = readState(gameFolder);
  const Section section = configSection(lines);
  return {readInt(lines, section, "launcher_version", kDefaultLauncherVersion),
          readInt(lines, section, "game_version", 0)};
}

AcceptedPublication readAcceptedPublication(const platform::HeldRoot& gameFolder,
                                            std::string_view channel) {
  const Lines lines = readState(gameFolder);
  const Section section = configSection(lines);
  const std::int64_t version = readCount(lines, section, kAcceptedGameVersionKey);
  return {readCount(lines, section, acceptedSerialKey(channel)),
          version <= INT32_MAX ? static_cast<std::int32_t>(version) : 0};
}

void recordAcceptedPublication(const platform::HeldRoot& gameFolder,
                               const AcceptedPublication& seen, std::string_view channel) {
  const std::lock_guard lock(stateMutex());
  Lines lines = readState(gameFolder);
  const Section section = configSection(lines);
  const std::string serialKey = acceptedSerialKey(channel);
  bool changed = false;
  if (seen.serial > readCount(lines, section, serialKey)) {
    setValue(lines, serialKey, seen.serial);
    changed = true;
  }
  if (seen.gameVersion > readCount(lines, configSection(lines), kAcceptedGameVersionKey)) {
    setValue(lines, kAcceptedGameVersionKey, seen.gameVersion);
    changed = true;
  }
  if (changed) writeState(gameFolder, lines);
}

std::optional<std::string> readChannelChoice(const platform::HeldRoot& gameFolder) {
  const Lines lines = readState(gameFolder);
  const std::optional<std::string_view> name = textValue(lines, configSection(lines), kChannelKey);
  if (!name || !isChannelName(*name)) return std::nullopt;
  return std::string(*name);
}

std::optional<std::int32_t> keptRolloutNumber(const platform::HeldRoot& gameFolder) {
  const std::lock_guard lock(stateMutex());
  Lines lines = readState(gameFolder);
  if (const auto kept = rolloutNumberIn(lines)) return kept;
  const std::optional<std::uint32_t> drawn = platform::strongRandomNumber();
  if (!drawn) return std::nullopt;
  // 2^32 is no multiple of 100: the lowest 96 numbers come up once more in
  // 43 million draws, far below any share's step.
  setValue(lines, kRolloutNumberKey,
           static_cast<std::int64_t>(*drawn % static_cast<std::uint32_t>(kRolloutSlots)));
  writeState(gameFolder, lines);
  // Written silently: only a number that is really kept counts.
  return rolloutNumberIn(readState(gameFolder));
}

void writeLauncherVersion(const platform::HeldRoot& gameFolder, std::int32_t version) {
  writeVersion(gameFolder, "launcher_version", version);
}

void writeGameVersion(const platform::HeldRoot& gameFolder, std::int32_t version) {
  writeVersion(gameFolder, "game_version", version);
}

void recordLauncherPath(const platform::HeldRoot& gameFolder, const std::wstring& launcherPath) {
  const std::lock_guard lock(stateMutex());
  Lines lines = readState(gameFolder);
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
    // After the last line of [Config], so the entry stays inside that section.
    const Section section = configSection(lines);
    const std::size_t place = section.header ? section.end : lines.size();
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(place), entry);
  }
  writeState(gameFolder, lines);
}

std::int32_t readSpeedLimit(const platform::HeldRoot& gameFolder) {
  const Lines lines = readState(gameFolder);
  const std::int64_t limit = readCount(lines, configSection(lines), kSpeedLimitKey);
  return limit <= kMostSpeedLimit ? static_cast<std::int32_t>(limit) : 0;
}

void writeSpeedLimit(const platform::HeldRoot& gameFolder, std::int32_t megabytesPerSecond) {
  const std::lock_guard lock(stateMutex());
  Lines lines = readState(gameFolder);
  const std::int64_t limit = std::clamp<std::int64_t>(megabytesPerSecond, 0, kMostSpeedLimit);
  if (readCount(lines, configSection(lines), kSpeedLimitKey) == limit &&
      keyLine(lines, configSection(lines), kSpeedLimitKey)) {
    return;
  }
  setValue(lines, kSpeedLimitKey, limit);
  writeState(gameFolder, lines);
}

}  // namespace solvane
