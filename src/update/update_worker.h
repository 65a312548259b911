#pragma once

// The update worker: one attempt per update server until one succeeds. After a
// failure the next server is tried, except after a local write failure (code
// 14), which no other server can mend. Everything it reports goes through the
// UpdateTask.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/update_task.h"
#include "net/http_client.h"
#include "net/signed_document.h"
#include "platform/contained_files.h"
#include "update/self_update.h"

namespace solvane {

struct WorkerEnvironment {
  std::vector<std::string> servers;  // base URLs, tried in order
  // The game folder held for the run; an attempt without a held one fails
  // with code 14 and the reason it was refused.
  std::shared_ptr<const platform::HeldRoot> gameRoot;
  // Sleeps in the product; tests pass a no-op or a recorder.
  std::function<void(std::chrono::milliseconds)> pause;
  // Bytes free for an unprivileged user on the game folder's volume.
  std::function<std::optional<std::uint64_t>(const std::wstring& folder)> freeBytes;
  // Makes every file written below the folder durable; false if it cannot.
  // Called before the game version is recorded. flushFileSystemOf in the product.
  std::function<bool(const platform::HeldRoot& folder)> flushFiles;
  // isGameRunning() in the product.
  std::function<bool()> gameRunning;
  SelfUpdateContext selfUpdate;
  // The keys documents must be signed with; empty means the built-in set.
  PublicKeySet publicKeys;
  // Seconds since 1970-01-01 UTC, for the patch info's expiry; empty means
  // the system clock.
  std::function<std::int64_t()> now;
};

// One attempt against one server. Starts by clearing the task's failure cause.
// True on success (code 8 or 9; code 4 when a test's endProcess returns after a
// self-update); false with the failure's code, text and cause in the task.
// Worker thread.
bool runUpdateAttempt(UpdateTask& task, HttpClient& http, const std::string& serverBaseUrl,
                      const WorkerEnvironment& environment);

// Runs on the worker thread. `http` belongs to this worker for its whole run.
void runUpdateWorker(UpdateTask& task, HttpClient& http, const WorkerEnvironment& environment);

}  // namespace solvane
