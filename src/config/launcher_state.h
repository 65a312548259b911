#pragma once

// launcher.ini in the game folder: the installed launcher and game versions
// and the path of the launcher executable. Reads never fail (missing values
// give the defaults); writes are silent and leave the file whole on failure.

#include <cstdint>
#include <string>
#include "platform/contained_files.h"

namespace solvane {

inline constexpr std::int32_t kDefaultLauncherVersion = 115;

struct InstalledVersions {
  std::int32_t launcherVersion = kDefaultLauncherVersion;
  std::int32_t gameVersion = 0;
};

// What the launcher has accepted before: the highest serial and game version
// of every patch info it took ([Config] accepted_serial and
// accepted_game_version; 0 when missing or not a plain decimal number).
struct AcceptedPublication {
  std::int64_t serial = 0;
  std::int32_t gameVersion = 0;
};

// Worker thread.
InstalledVersions readInstalledVersions(const platform::HeldRoot& gameFolder);
AcceptedPublication readAcceptedPublication(const platform::HeldRoot& gameFolder);
// Raises the recorded values to `seen` where it is higher; never lowers them.
void recordAcceptedPublication(const platform::HeldRoot& gameFolder,
                               const AcceptedPublication& seen);
void writeLauncherVersion(const platform::HeldRoot& gameFolder, std::int32_t version);
void writeGameVersion(const platform::HeldRoot& gameFolder, std::int32_t version);

// The player's cap on the download rate in MB/s ([Config]
// speed_limit_mb_per_s, a plain decimal number); 0 is none, and so is a
// missing, damaged or absurd value. An older launcher ignores the key and
// keeps it. UI thread.
std::int32_t readSpeedLimit(const platform::HeldRoot& gameFolder);
void writeSpeedLimit(const platform::HeldRoot& gameFolder, std::int32_t megabytesPerSecond);

// UI thread, after a successful game start: sets the "launcher=" line.
void recordLauncherPath(const platform::HeldRoot& gameFolder, const std::wstring& launcherPath);

}  // namespace solvane
