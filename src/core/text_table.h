#pragma once

// The launcher's fixed vocabulary. Byte strings are ASCII pieces of URLs;
// every other entry is wide text used for paths and for what the player sees.

#include <array>
#include <string_view>

#include "build_settings.h"

namespace solvane::TextTable {

inline constexpr std::string_view PatchDir = "/patch";
inline constexpr std::wstring_view LauncherIniName = L"\\launcher.ini";
inline constexpr std::wstring_view UninsIniName = L"\\unins.ini";
// The self-update's files, in the launcher's folder.
inline constexpr std::wstring_view LauncherDownloadName = L"\\latest_launcher.download";
inline constexpr std::wstring_view LauncherBackupName = L"\\old_launcher.bak";
inline constexpr std::string_view LatestTxtPath = "/latest.txt";
inline constexpr std::string_view LatestSigPath = "/latest.sig";
inline constexpr std::string_view ChecksumsTxtPath = "/checksums.txt";
inline constexpr std::string_view ChecksumsSigPath = "/checksums.sig";
// The opened list, gzip-compressed: taken by its digest in the patch info.
inline constexpr std::string_view ChecksumsGzPath = "/checksums.txt.gz";
// Tried in this order by the update worker.
inline constexpr std::array<std::string_view, 1> UpdateServers = {build::kUpdateServer};
inline constexpr std::wstring_view InstanceName = L"Launcher{970A5RF5-6A33-4A92-BD4B-AC65F13373A3}";
inline constexpr std::wstring_view GameExeName = L"Solvane.exe";
inline constexpr std::wstring_view GameFolderName = L"\\Solvane";
inline constexpr std::wstring_view MenuStartGame = L"StartGame";
inline constexpr std::wstring_view MenuRepair = L"Repair";
inline constexpr std::wstring_view MenuShow = L"Show";
inline constexpr std::wstring_view MenuQuit = L"Quit";
inline constexpr std::wstring_view ErrorCaption = L"Error";
inline constexpr std::wstring_view MsgCloseOtherInstances =
    L"Please close any previous instances of this program and try again.";
inline constexpr std::wstring_view MsgLoading = L"Loading...";
inline constexpr std::wstring_view MsgConfirmClose = L"Are you sure close The Launcher?";
inline constexpr std::wstring_view MsgLaunchFailed = L"Failed to launch Game!";
inline constexpr std::wstring_view MsgGameNotFound =
    L"Failed to found Game! please restart or reinstall.";
inline constexpr std::wstring_view VersionFormat = L"Version: v%d.%d.%d/v%d.%d.%d";
inline constexpr std::wstring_view MsgRepairHint =
    L"Please click on tray menu, try to repair it or ignore error and launch game!";
inline constexpr std::wstring_view SpeedFormat = L"%.2fMB/s";
inline constexpr std::wstring_view ProgressPrefix = L"Updating [";
inline constexpr std::wstring_view ProgressSizeSeparator = L"M/";
inline constexpr std::wstring_view ProgressSizeEnd = L"M] (";
inline constexpr std::wstring_view PercentSign = L"%";
inline constexpr std::wstring_view SpeedPrefix = L") Download speed ";
inline constexpr std::wstring_view MsgInitializing = L"Initializing...";
inline constexpr std::wstring_view MsgGameRunning = L"The game client is detected to be running...";
inline constexpr std::wstring_view MsgCloseGameManually = L"Please close the game client manually!";
inline constexpr std::wstring_view MsgCheckingForUpdates = L"Checking for updates...";
inline constexpr std::wstring_view MsgUpdatingLauncher = L"Updating your launcher to v";
inline constexpr std::wstring_view MsgCheckingLauncher = L"Checking launcher integrity...";
inline constexpr std::wstring_view MsgLauncherUpdated =
    L"The Launcher have been successfully updated!";
inline constexpr std::wstring_view MsgLauncherUpdateFailed = L"Failed to update launcher!";
inline constexpr std::wstring_view MsgConnectFailed = L"Could not connect to update server!";
inline constexpr std::wstring_view MsgAlreadyLatest = L"Latest version already installed!";
inline constexpr std::wstring_view MsgDownloadingPatchInfo = L"Downloading latest patch info...";
inline constexpr std::wstring_view MsgPatchInfoLoadFailed = L"Load patch info failed!";
inline constexpr std::wstring_view MsgPatchInfoCertLoadFailed =
    L"Load patch info certificate failed!";
inline constexpr std::wstring_view MsgPatchInfoCertInvalid =
    L"Patch info certificate verification failed!";
inline constexpr std::wstring_view MsgPatchInfoCorrupted = L"Corrupted patch info file!";
inline constexpr std::wstring_view MsgSomeFilesUnchecked =
    L"Some local files could not be checked!";
inline constexpr std::wstring_view MsgCheckedUpToDate =
    L"The Game have been checked and are up to date!";
inline constexpr std::wstring_view MsgDiskSpaceLow = L"System disk space not enough!";
inline constexpr std::wstring_view MsgCheckingGame = L"Checking game integrity...";
inline constexpr std::wstring_view MsgLocalIssues =
    L"Some files had local issues. They might be in use or you don't have access to them.";
inline constexpr std::wstring_view MsgDownloadIssues = L"Some files had download issues.";
inline constexpr std::wstring_view MsgGameUpdated = L"The Game have been successfully updated!";
// The repair hint where no tray shows the menu: the window's own menu (a
// right click on it) offers the same commands.
inline constexpr std::wstring_view MsgRepairHintWindowMenu =
    L"Please right-click on the window for its menu, try to repair it or ignore error and launch "
    L"game!";

// The tray menu's transfer entries: a submenu of speed caps and the pause.
inline constexpr std::wstring_view MenuSpeedLimit = L"Speed limit";
inline constexpr std::wstring_view MenuSpeedUnlimited = L"Unlimited";
inline constexpr std::wstring_view MenuSpeedFormat = L"%d MB/s";
inline constexpr std::wstring_view MenuPause = L"Pause download";
inline constexpr std::wstring_view MenuResume = L"Resume download";
// The progress row's last piece while the transfers are paused, in place of
// the speed: "Updating [3M/10M] (30%) Download paused".
inline constexpr std::wstring_view ProgressPaused = L") Download paused";
// The tray tooltip's second line during a download.
inline constexpr std::wstring_view TooltipPaused = L"Download paused";
inline constexpr std::wstring_view TimeLeftHoursFormat = L"%d h %02d min left";
inline constexpr std::wstring_view TimeLeftMinutesFormat = L"%d min %02d s left";
inline constexpr std::wstring_view TimeLeftSecondsFormat = L"%d s left";

}  // namespace solvane::TextTable
