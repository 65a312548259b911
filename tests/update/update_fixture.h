#pragma once

// Shared pieces of the update-engine tests: game trees, releases built with
// the publisher's code and sealed with the dev key, and a worker run against
// nginx on 127.0.0.1 with a recording environment.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/update_task.h"
#include "net/http_client.h"
#include "support/nginx_server.h"
#include "support/test_support.h"
#include "update/update_worker.h"

namespace solvane::test {

// Relative path (UTF-8, '/') to content.
using GameFiles = std::map<std::string, std::string>;

void writeGame(const std::filesystem::path& folder, const GameFiles& files);
// Every file below `folder`, except the launcher's own state files.
GameFiles readGame(const std::filesystem::path& folder);
// Empty when equal; otherwise the paths that are missing, extra or different.
std::string gameDifference(const GameFiles& actual, const GameFiles& expected);

// 1.0.2 and 1.0.3, packed.
inline constexpr std::int32_t kVersion102 = 268435458;
inline constexpr std::int32_t kVersion103 = 268435459;

// A small game with folders, spaces, non-ASCII names and an empty file.
GameFiles sampleGame();

// Publishes `files` as `version` into `site` with the publisher's code and the
// dev key; a launcherImage(`launcher`) is published as `launcherVersion` when given.
void publish(const std::filesystem::path& site, const GameFiles& files, std::int32_t version,
             std::optional<std::string> launcher = std::nullopt, std::int32_t launcherVersion = 0);

// A launcher executable the publisher takes, carrying the build's keys and
// ending in `content`.
std::string launcherImage(std::string_view content);

// Seals `text` as <folder>/<stem>.txt and signs it as <stem>.sig with the dev key.
void sealWithDevKey(const std::filesystem::path& folder, const std::string& stem,
                    const std::string& text);
// Seals `text` as the checksum list of the published `version`, writes its
// gzip form and names its digest in the patch info, as a publisher would
// have made it.
void resealChecksumList(const std::filesystem::path& site, std::int32_t version,
                        const std::string& text);
// The opened text of <folder>/<stem>.txt under the dev public key.
std::string openWithDevKey(const std::filesystem::path& folder, const std::string& stem);

std::filesystem::path versionFolder(const std::filesystem::path& site, std::int32_t version);
// The archive of the file at `path` (UTF-8) in version 1.0.2 of the site.
std::filesystem::path archiveOf(const std::filesystem::path& site, const std::string& path);

// What the task showed whenever the worker paused.
struct PauseRecord {
  UpdateState state;
  std::wstring status;
};

// The game folder a worker run hands the worker, `expected` being the run's
// data folder + "/Solvane": on Linux the product's gameFolder(), which the
// run's XDG_DATA_HOME points there (checked); on Windows `expected` itself,
// since the user's local application data folder cannot move for one test
// (the running-game check still looks at the real game folder there).
std::wstring workerGameFolder(const std::filesystem::path& expected);

// One game folder under a temporary XDG_DATA_HOME, an UpdateTask, an
// HttpClient trusting only the test CA, and a worker environment that never
// sleeps and records every pause.
class WorkerRun {
 public:
  WorkerRun();
  // Lets go of the game folder first: on Windows a held folder cannot be
  // removed with the run's data folder.
  ~WorkerRun() { environment.gameRoot.reset(); }
  WorkerRun(const WorkerRun&) = delete;
  WorkerRun& operator=(const WorkerRun&) = delete;

  const std::filesystem::path& gameFolder() const { return gameFolder_; }
  // Runs the worker over `servers` ("https://localhost:PORT" each).
  void run(const std::vector<std::string>& servers);
  void run(const NginxServer& server) { run(std::vector<std::string>{server.baseUrl()}); }

  std::int32_t installedGameVersion() const;
  void setInstalledGameVersion(std::int32_t version);
  std::vector<std::string> uninsLines() const;

  UpdateTask task;
  HttpClient http;
  WorkerEnvironment environment;
  std::vector<PauseRecord> pauses;
  // Free bytes the environment reports; nullopt makes the query fail.
  std::optional<std::uint64_t> freeBytes = std::uint64_t{1} << 40;
  // Called at every pause after it was recorded.
  std::function<void()> onPause;

 private:
  TempDir data_;
  ScopedEnv xdg_;
  ScopedEnv home_;
  std::filesystem::path gameFolder_;
};

// A game client that the running-game check finds, until stop() or the end
// of the object: on Linux a copy of sleep in the run's game folder (where
// the run's XDG_DATA_HOME puts the game folder); on Windows the recording
// program, held, in the wine prefix's game folder, removed afterwards.
class RunningClient {
 public:
  explicit RunningClient(const WorkerRun& run);
  ~RunningClient();
  RunningClient(const RunningClient&) = delete;
  RunningClient& operator=(const RunningClient&) = delete;
  // Ends the client and waits until it is gone.
  void stop();

 private:
  struct Process;
  std::unique_ptr<Process> process_;
};

// Runs `step` while the file `path` cannot be read and returns its result (-1
// if the file could not be made unreadable): on Linux the file loses every
// right and the step runs as a user without special rights
// (runUnprivileged), the file's folder (the game folder) given to that user;
// on Windows another handle holds it open, sharing nothing.
int runWhileUnreadable(const std::filesystem::path& path, const std::function<int()>& step);

// Linux only (update_fixture_linux.cpp): runs `step` as a user without special rights: as nobody
// when the tests run as root, here otherwise. Access denied by a file's mode then holds for both.
int runUnprivileged(const std::function<int()>& step);

}  // namespace solvane::test
