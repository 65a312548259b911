#pragma once

// Replaces the running launcher with a newer published executable.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/failure_cause.h"
#include "core/update_task.h"
#include "net/http_client.h"
#include "platform/contained_files.h"

namespace solvane {

// The most a launcher download may have when the patch info gives no size.
inline constexpr std::int64_t kMaxLauncherBytes = std::int64_t{512} << 20;

struct SelfUpdateContext {
  // The running launcher's file: modulePath() in the product.
  std::wstring launcherPath;
  // Every hook must be set; an update without one fails before it starts.
  // Sleeps in the product; tests pass a no-op.
  std::function<void(std::chrono::milliseconds)> pause;
  // Starts `file` in `folder` with `parameters`: shellExecuteIn in the product.
  std::function<bool(const std::wstring& folder, const std::wstring& file,
                     const std::wstring& parameters)>
      startProcess;
  // Ends the process with the exit code; in the product it does not return.
  std::function<void(int exitCode)> endProcess;
  // The most a download may have when the patch info gives no launcher size.
  std::int64_t maxLauncherBytes = kMaxLauncherBytes;
};

// Downloads, checks, swaps in and starts the new launcher, records its version
// and ends the process. The download may have no more than `launcherSize`
// bytes when that is above 0, else the context's maxLauncherBytes. After any
// failure the old launcher file is back in place and the cause says why. An
// empty cause comes back only if `endProcess` returned (tests). Worker thread
// only.
FailureCause updateLauncher(UpdateTask& task, HttpClient& http,
                            const platform::HeldRoot& gameFolder, const std::string& patchBaseUrl,
                            std::int32_t launcherVersion, const std::string& launcherChecksum,
                            std::int64_t launcherSize, const SelfUpdateContext& context);

// Removes the backup a self-update leaves behind, in the launcher's folder and
// in the game folder, unless it is the running launcher's own file: a
// self-update cut short between its renames can leave the backup as the only
// copy of the launcher, running from there. Files are told apart by their
// identity, not by the text of their paths; when the running launcher's file
// cannot be identified, nothing is removed. Start-up, UI thread.
void removeOldLauncherBackups(const std::wstring& launcherPath,
                              const platform::HeldRoot& gameFolder);

}  // namespace solvane
