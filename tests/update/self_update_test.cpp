#include "update/self_update.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/launcher_state.h"
#include "core/text_table.h"
#include "game/game_start.h"
#include "platform/text_conversion.h"
#include "support/nginx_server.h"
#include "support/recording_program.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"
#include "update_fixture.h"

namespace solvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempDir;

constexpr std::int32_t kNewVersion = 116;
const std::string kOldLauncher = "old launcher";

std::string sha256Of(const fs::path& file) {
  return test::commandOutput("sha256sum " + test::shellQuote(file.string())).substr(0, 64);
}

std::string upperCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// A launcher folder with the running launcher's file, a game folder for
// launcher.ini, and a site whose patch folder may hold a new launcher.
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
                },
            .startProcess =
                [this](const std::wstring& in, const std::wstring& file,
                       const std::wstring& parameters) {
                  starts.push_back(parameters);
                  stateFileAtStart = fs::exists(game / "launcher.ini");
                  return shellExecuteIn(in, file, parameters);
                },
            .endProcess = [this](int code) { exitCode = code; }};
  }

  bool run(const std::string& baseUrl, const std::string& digest,
           std::int32_t version = kNewVersion) {
    return updateLauncher(task, http, toWide(game.string()), baseUrl + "/patch", version, digest,
                          context());
  }

  TempDir dir;
  fs::path site = dir / "site";
  fs::path folder = dir / "launcher folder";
  fs::path game = dir / "game";
  fs::path launcher;
  fs::path download = folder / "latest_launcher.download";
  fs::path backup = folder / "old_launcher.bak";
  UpdateTask task;
  HttpClient http{kStallTimeoutMs, test::testCertificates().caFile.string()};
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<std::wstring> statusAtPause;
  std::vector<std::wstring> starts;
  bool stateFileAtStart = false;
  std::optional<int> exitCode;
};

TEST(SelfUpdate, SwapsInTheNewLauncherRestartsItThenRecordsTheVersionAndEnds) {
  SelfUpdateRun run;
  test::writeRecordingProgram(run.served());
  test::writeFile(run.backup, "backup of an earlier update");
  test::writeFile(run.download, "left by an earlier attempt");
  ScopedEnv record(test::kRecordFileVariable, (run.dir / "record").string());
  test::NginxServer server(run.site);

  ASSERT_TRUE(run.run(server.baseUrl(), sha256Of(run.served())));

  EXPECT_EQ(test::readFile(run.launcher), test::readFile(run.served()));
  EXPECT_FALSE(fs::exists(run.backup));
  EXPECT_FALSE(fs::exists(run.download));
  EXPECT_EQ(run.starts, std::vector<std::wstring>{L"-ignoreinstances"});
  EXPECT_FALSE(run.stateFileAtStart) << "launcher.ini changed before the start";
  EXPECT_EQ(readInstalledVersions(toWide(run.game.string())).launcherVersion, kNewVersion);
  EXPECT_EQ(run.task.state.load(), UpdateState::LauncherUpdated);
  EXPECT_EQ(run.task.statusText(), TextTable::MsgLauncherUpdated);
  EXPECT_EQ(run.pauses, (std::vector{1000ms, 1000ms}));
  EXPECT_EQ(run.statusAtPause.front(), TextTable::MsgCheckingLauncher);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.task.transferBytes.load(), static_cast<std::int32_t>(fs::file_size(run.served())));
  EXPECT_EQ(server.requestLog(1), std::vector<std::string>{"/patch%2FSolvane.exe"});

  const auto started = test::waitForRecord(run.dir / "record");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->arguments, std::vector<std::string>{"-ignoreinstances"});
  EXPECT_EQ(started->workingDirectory, run.folder.string());
}

TEST(SelfUpdate, EveryFailureLeavesTheOldLauncherInPlaceAndTheVersionUnrecorded) {
  enum class Digest { Right, Wrong, UpperCase };
  struct Case {
    const char* name;
    std::string launcherName;
    std::optional<std::string> served;  // nothing: the server has no new launcher
    Digest digest;
    std::function<void(SelfUpdateRun&)> prepare;
    bool startTried;
  };
  const std::string program = "#!/bin/sh\nexit 0\n";
  const auto nothing = [](SelfUpdateRun&) {};
  const Case cases[] = {
      {"download fails", "Solvane.exe", std::nullopt, Digest::Right, nothing, false},
      {"digest differs", "Solvane.exe", program, Digest::Wrong, nothing, false},
      {"digest in upper case", "Solvane.exe", program, Digest::UpperCase, nothing, false},
      {"backup name taken by a folder", "Solvane.exe", program, Digest::Right,
       [](SelfUpdateRun& run) { test::writeFile(run.backup / "keep", "x"); }, false},
      {"new launcher cannot run", "Solvane.exe", "plain text\n", Digest::Right, nothing, true},
      {"no Solvane.exe in the launcher folder", "launcher.bin", program, Digest::Right, nothing,
       false},
      // Only the launcher's own file may be restarted, never another program.
      {"Solvane.exe beside the launcher is another program", "launcher.bin", program, Digest::Right,
       [](SelfUpdateRun& run) { test::writeRecordingProgram(run.folder / "Solvane.exe"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelfUpdateRun run(c.launcherName);
    c.prepare(run);
    const fs::path beside = run.folder / "Solvane.exe";
    const std::optional<std::string> besideBefore =
        c.launcherName != "Solvane.exe" && fs::exists(beside) ? test::readFile(beside)
                                                              : std::optional<std::string>();
    const fs::path reference = run.dir / "reference";
    test::writeFile(reference, c.served.value_or(program));
    if (c.served) test::writeFile(run.served(), *c.served);
    const std::string digest = c.digest == Digest::Right       ? sha256Of(reference)
                               : c.digest == Digest::UpperCase ? upperCase(sha256Of(reference))
                                                               : sha256Of(run.launcher);
    ScopedEnv record(test::kRecordFileVariable, (run.dir / "record").string());
    test::NginxServer server(run.site);

    EXPECT_FALSE(run.run(server.baseUrl(), digest));

    EXPECT_EQ(test::readFile(run.launcher), kOldLauncher);
    EXPECT_FALSE(fs::is_regular_file(run.backup));
    if (c.served) {
      EXPECT_FALSE(fs::exists(run.download));
    }
    EXPECT_EQ(run.starts.size(), c.startTried ? 1u : 0u);
    EXPECT_FALSE(fs::exists(run.game / "launcher.ini"));
    EXPECT_FALSE(run.exitCode);
    EXPECT_EQ(run.task.state.load(), UpdateState::UpdatingLauncher);
    if (c.launcherName != "Solvane.exe") {
      EXPECT_EQ(fs::exists(beside) ? test::readFile(beside) : std::optional<std::string>(),
                besideBefore);
      EXPECT_FALSE(fs::exists(run.dir / "record")) << "a program was started";
    }
  }
}

TEST(SelfUpdate, FailedRenameOfTheDownloadPutsTheOldLauncherBack) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to prepare files of another owner";
  SelfUpdateRun run;
  test::writeRecordingProgram(run.served());
  // In a sticky folder the unprivileged launcher may rename its own file but
  // not a download file that belongs to the folder's owner.
  fs::permissions(run.folder, fs::perms::all | fs::perms::sticky_bit);
  ASSERT_EQ(test::runCommand("chown nobody " + test::shellQuote(run.launcher.string())), 0);
  test::writeFile(run.download, "");
  fs::permissions(run.download, fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::group_write |
                                    fs::perms::others_read | fs::perms::others_write);
  test::NginxServer server(run.site);
  const std::string digest = sha256Of(run.served());

  const int result = test::runAsNobody([&] {
    HttpClient http(kStallTimeoutMs, test::testCertificates().caFile.string());
    http.reset();
    UpdateTask task;
    SelfUpdateContext context = run.context();
    context.startProcess = [](const std::wstring&, const std::wstring&, const std::wstring&) {
      return true;
    };
    const bool updated = updateLauncher(task, http, toWide(run.game.string()),
                                        server.baseUrl() + "/patch", kNewVersion, digest, context);
    return updated ? 1 : 0;
  });

  EXPECT_EQ(result, 0);
  // The download did arrive, so the failure was the rename and not the fetch.
  EXPECT_EQ(test::readFile(run.download), test::readFile(run.served()));
  EXPECT_EQ(test::readFile(run.launcher), kOldLauncher);
  EXPECT_FALSE(fs::exists(run.backup));
  EXPECT_FALSE(fs::exists(run.game / "launcher.ini"));
}

TEST(SelfUpdate, StatusShowsTheNewVersionInHundredths) {
  const std::pair<std::int32_t, std::wstring> cases[] = {
      {116, L"1.16"}, {200, L"2.00"}, {5, L"0.05"}, {-250, L"-2.50"}};
  for (const auto& [version, shown] : cases) {
    SelfUpdateRun run;
    HttpClient offline;  // no handle: the download fails at once
    EXPECT_FALSE(updateLauncher(run.task, offline, toWide(run.game.string()),
                                "https://127.0.0.1:9/patch", version, "", run.context()));
    EXPECT_EQ(run.task.statusText(), std::wstring(TextTable::MsgUpdatingLauncher) + shown);
    EXPECT_EQ(run.task.state.load(), UpdateState::UpdatingLauncher);
  }
}

}  // namespace
}  // namespace solvane
