#pragma once

// launcher.ini in the game folder: the installed launcher and game versions,
// the path of the launcher executable, the player's release channel and the
// launcher's place in staged rollouts. Reads never fail (missing values
// give the defaults); writes are silent and leave the file whole on failure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/contained_files.h"

namespace solvane {

inline constexpr std::int32_t kDefaultLauncherVersion = 115;

struct InstalledVersions {
  std::int32_t launcherVersion = kDefaultLauncherVersion;
  std::int32_t gameVersion = 0;
};

// What the launcher has accepted before: the highest serial of every patch
// info it took from the channel's folder ([Config] accepted_serial for the
// default channel, accepted_serial_<channel> for another: each folder's
// documents are numbered on their own) and the highest game version of any
// ([Config] accepted_game_version: one game folder, whatever the channel).
// 0 when missing or not a plain decimal number.
struct AcceptedPublication {
  std::int64_t serial = 0;
  std::int32_t gameVersion = 0;
};

// A release channel's name: 1 to 16 lowercase ASCII letters, digits and '-',
// starting with a letter or digit. Never a path, a dot or a separator.
bool isChannelName(std::string_view name);
// The name a player sets to leave a build's channel for the default folder.
inline constexpr std::string_view kDefaultChannelName = "default";

// Staged rollouts place a launcher by a number below this, drawn once.
inline constexpr std::int32_t kRolloutSlots = 100;

// Worker thread.
InstalledVersions readInstalledVersions(const platform::HeldRoot& gameFolder);
// `channel` empty is the default channel.
AcceptedPublication readAcceptedPublication(const platform::HeldRoot& gameFolder,
                                            std::string_view channel = {});
// Raises the recorded values to `seen` where it is higher; never lowers them.
void recordAcceptedPublication(const platform::HeldRoot& gameFolder,
                               const AcceptedPublication& seen, std::string_view channel = {});
// [Config] channel, when it holds a channel name (kDefaultChannelName
// included); nothing when missing or anything else, which then counts as
// unset.
std::optional<std::string> readChannelChoice(const platform::HeldRoot& gameFolder);
// [Config] rollout_number: this launcher's place (0 to kRolloutSlots - 1).
// Drawn from the system's random source and written the first time it is
// asked for (or when the value is not such a number), the same ever after.
// Nothing when no number could be drawn or kept: the launcher then stays
// outside every share rather than draw again on the next run.
std::optional<std::int32_t> keptRolloutNumber(const platform::HeldRoot& gameFolder);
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
