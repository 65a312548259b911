#pragma once

// The one record shared by the update worker and the UI thread. The worker
// writes it; the UI polls it at every tick. Counters and the state are atomics;
// the two texts are copied in and out under a short lock, so a reader never
// sees a torn value and never shows the worker's storage.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace solvane {

enum class UpdateState : std::int32_t {
  Idle = 0,
  WaitingForGame = 1,
  CheckingForUpdates = 2,
  UpdatingLauncher = 3,
  LauncherUpdated = 4,
  FetchingChecksums = 5,
  CheckingIntegrity = 6,
  Downloading = 7,
  UpToDate = 8,
  GameUpdated = 9,
  ConnectFailed = 10,
  PatchInfoInvalid = 11,
  LocalCheckFailed = 12,
  DownloadFailed = 13,
  LocalWriteFailed = 14,
  LauncherUpdateFailed = 15,
  GameStartFailed = 16,
};

// Codes above 9 end an attempt with a failure; the UI then offers StartGame and Repair.
constexpr bool isFailure(UpdateState state) { return static_cast<std::int32_t>(state) > 9; }

// How far the launcher's self-update has come while the state is
// UpdatingLauncher: once its download is complete it is checked, swapped in
// and started, and the download may already carry the launcher's name.
enum class SelfUpdatePhase : std::int32_t { Downloading, Installing };

class UpdateTask {
 public:
  UpdateTask();
  UpdateTask(const UpdateTask&) = delete;
  UpdateTask& operator=(const UpdateTask&) = delete;

  // Bytes received by the running transfer; restarts from 0 with each transfer.
  std::atomic<std::int64_t> transferBytes{0};
  std::atomic<std::int32_t> filesDone{0};
  std::atomic<std::int32_t> filesTotal{0};
  std::atomic<std::int64_t> bytesDone{0};
  std::atomic<std::int64_t> bytesTotal{0};
  // Full check requested: written by the UI before each worker start.
  std::atomic<bool> repair{false};
  std::atomic<UpdateState> state{UpdateState::Idle};
  std::atomic<SelfUpdatePhase> selfUpdatePhase{SelfUpdatePhase::Downloading};

  // Any thread. Copies in and out.
  std::wstring statusText() const;
  void setStatusText(std::wstring_view text);
  std::wstring versionText() const;
  void setVersionText(std::int32_t installedGameVersion, std::int32_t latestGameVersion);
  // describeCause() of the failure behind the current code above 9, for the
  // diagnostic log; empty while none. Never shown to the player.
  std::string failureCause() const;
  void setFailureCause(std::string cause);
  // What the last download did beyond the counters (bytes fetched and reused
  // through chunks, files that fell back to whole files), for the diagnostic
  // log; empty while none. Never shown to the player.
  std::string downloadSummary() const;
  void setDownloadSummary(std::string summary);

 private:
  mutable std::mutex textMutex_;
  std::wstring statusText_;
  std::wstring versionText_;
  std::string failureCause_;
  std::string downloadSummary_;
};

}  // namespace solvane
