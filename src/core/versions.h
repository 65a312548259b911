#pragma once

// Packed game versions: major in bits 28-31, minor in bits 22-27, build in
// bits 0-21 of a signed 32-bit number. Launcher versions count hundredths.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace solvane {

struct GameVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
};

// Unpacks the number as unsigned 32 bits, as the version line does.
GameVersion unpackGameVersion(std::int32_t packed);
// Fields beyond their bit widths are cut to them.
std::int32_t packGameVersion(const GameVersion& version);

// "Version: v%d.%d.%d/v%d.%d.%d", installed first, latest second.
std::wstring formatVersionLine(std::int32_t installedGameVersion, std::int32_t latestGameVersion);

// "1.0.2": the three parts in decimal, for messages and causes.
std::string gameVersionText(std::int32_t packed);

// Reads "1.0.2" (each part within its bit width) or a plain packed decimal number.
// Empty on anything else.
std::optional<std::int32_t> parseGameVersion(std::string_view text);
// Reads "1.16" (two decimals at most) or a plain number of hundredths. Empty on anything else.
std::optional<std::int32_t> parseLauncherVersion(std::string_view text);

}  // namespace solvane
