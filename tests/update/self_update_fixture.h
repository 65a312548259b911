#pragma once

// A self-update's surroundings, shared by the portable and the Linux-only
// self-update tests: the running launcher's folder and file, a game folder
// for launcher.ini, and a site whose patch folder may hold a new launcher.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "core/update_task.h"
#include "game/game_start.h"
#include "net/http_client.h"
#include "platform/text_conversion.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"
#include "update/self_update.h"

namespace solvane::selfupdate {

namespace fs = std::filesystem;

// Above the version built into the launcher, which never downloads itself.
inline constexpr std::int32_t kNewVersion = build::kLauncherVersion + 1;
inline const std::string kOldLauncher = "old launcher";

inline std::string upperCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

struct SelfUpdateRun {
  explicit SelfUpdateRun(const std::string& launcherName = "Solvane.exe")
      : launcher(folder / launcherName) {
    test::writeFile(launcher, kOldLauncher);
    fs::create_directories(game);
    fs::create_directories(site / "patch");
    http.reset();
  }

  fs::path served() const { return site / "patch" / "Solvane.exe"; }

  SelfUpdateContext context() {
    return {.launcherPath = toWide(launcher.string()),
            .pause =
                [this](std::chrono::milliseconds length) {
                  pauses.push_back(length);
                  statusAtPause.push_back(task.statusText());
                  if (pauses.size() == 1 && beforeTheCheck) beforeTheCheck();
                },
            .startProcess =
                [this](const std::wstring& in, const std::wstring& file,
                       const std::wstring& parameters) {
                  starts.push_back(parameters);
                  startedFiles.push_back(file);
                  stateFileAtStart = fs::exists(game / "launcher.ini");
                  return shellExecuteIn(in, file, parameters);
                },
            .endProcess = [this](int code) { exitCode = code; }};
  }

  bool run(const std::string& baseUrl, const std::string& digest,
           std::int32_t version = kNewVersion, std::int64_t launcherSize = 0) {
    return updateLauncher(task, http, solvane::test::heldFolder(game), baseUrl + "/patch", version,
                          digest, launcherSize, context())
        .empty();
  }

  test::TempDir dir;
  fs::path site = dir / "site";
  fs::path folder = dir / "launcher folder";
  fs::path game = dir / "game";
  fs::path launcher;
  fs::path download = folder / "latest_launcher.download";
  fs::path backup = folder / "old_launcher.bak";
  UpdateTask task;
  HttpClient http{kStallTimeoutMs, test::testCertificates().caBundle};
  // Run in the pause between the download and its check.
  std::function<void()> beforeTheCheck;
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<std::wstring> statusAtPause;
  std::vector<std::wstring> starts;
  std::vector<std::wstring> startedFiles;
  bool stateFileAtStart = false;
  std::optional<int> exitCode;
};

}  // namespace solvane::selfupdate
