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
                  startedFiles.push_back(file);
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
  std::vector<std::wstring> startedFiles;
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

// The launcher restarts its own file whatever it is called, and the new file
// keeps the rights the installer gave the old one, so every user who could
// start the old launcher can start the new one.
TEST(SelfUpdate, RestartsTheSwappedInFileUnderItsOwnNameWithTheOldAccessRights) {
  struct Case {
    std::string launcherName;
    fs::perms mode;
  };
  const Case cases[] = {
      {"Solvane.exe", static_cast<fs::perms>(0755)},
      {"solvane-launcher", static_cast<fs::perms>(0755)},
      {"solvane-launcher", static_cast<fs::perms>(0750)},
      {"l\xc3\xa4uncher", static_cast<fs::perms>(0700)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.launcherName + " " + std::to_string(static_cast<int>(c.mode)));
    SelfUpdateRun run(c.launcherName);
    fs::permissions(run.launcher, c.mode);
    test::writeRecordingProgram(run.served());
    // Another program beside the launcher is never the one restarted.
    const fs::path other = run.folder / "Solvane.exe";
    if (c.launcherName != "Solvane.exe") {
      test::writeFile(other, "#!/bin/sh\ntouch \"$SOLVANE_RECORD_FILE.wrong\"\n");
      fs::permissions(other, static_cast<fs::perms>(0755));
    }
    ScopedEnv record(test::kRecordFileVariable, (run.dir / "record").string());
    test::NginxServer server(run.site);

    ASSERT_TRUE(run.run(server.baseUrl(), sha256Of(run.served())));

    EXPECT_EQ(test::readFile(run.launcher), test::readFile(run.served()));
    EXPECT_EQ(fs::status(run.launcher).permissions() & fs::perms::all, c.mode);
    EXPECT_FALSE(fs::exists(run.backup));
    EXPECT_EQ(run.startedFiles, std::vector<std::wstring>{toWide(c.launcherName)});
    EXPECT_EQ(run.exitCode, 0);
    const auto started = test::waitForRecord(run.dir / "record");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->arguments, std::vector<std::string>{"-ignoreinstances"});
    EXPECT_FALSE(fs::exists(run.dir / "record.wrong"));
  }
}

// A launcher installed where its user may not replace it ends the attempt
// with code 15 at once, instead of downloading the new one on every start.
TEST(SelfUpdate, LauncherThatCannotBeReplacedEndsInCode15WithoutADownload) {
  struct Case {
    const char* name;
    fs::perms folderMode;
    bool needsRoot;  // to leave a file of another user in the folder
  };
  const Case cases[] = {
      {"read-only folder", static_cast<fs::perms>(0555), false},
      // Anyone may add files here, but only owners may rename theirs.
      {"sticky folder, launcher of another user", static_cast<fs::perms>(01777), true},
  };
  const bool root = geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) continue;
    TempDir site;
    test::publish(site.path(), test::sampleGame(), test::kVersion102, "new launcher", kNewVersion);
    test::NginxServer server(site.path());
    test::WorkerRun run;
    const fs::path launcher = toUtf8(run.environment.selfUpdate.launcherPath);
    const fs::path folder = launcher.parent_path();
    fs::permissions(folder, c.folderMode);
    constexpr int kDownloaded = 100;
    const auto attempt = [&] {
      run.run(server);
      // The launcher download is the only transfer that counts its bytes here.
      if (run.task.transferBytes.load() != 0) return kDownloaded;
      return static_cast<int>(run.task.state.load());
    };
    // Root may replace anything: the attempt then runs as an ordinary user.
    const int state = root ? test::runAsNobody(attempt) : attempt();
    fs::permissions(folder, static_cast<fs::perms>(0755));

    EXPECT_EQ(state, static_cast<int>(UpdateState::LauncherUpdateFailed));
    const std::vector<std::string> log = server.requestLog(2);
    EXPECT_EQ(log.size(), 2u);  // latest.txt and latest.sig
    for (const std::string& request : log) {
      EXPECT_EQ(request.find("Solvane.exe"), std::string::npos) << request;
    }
    EXPECT_EQ(test::readFile(launcher), "installed launcher");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  }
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
      {"new launcher under another name cannot run", "solvane-launcher", "plain text\n",
       Digest::Right,
       [](SelfUpdateRun& run) { test::writeRecordingProgram(run.folder / "Solvane.exe"); }, true},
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

// A self-update cut short between its renames can leave the launcher running
// as old_launcher.bak, its only copy; the start-up clean-up must keep that
// file and remove every other backup.
TEST(SelfUpdate, StartUpRemovesOldBackupsButNeverTheRunningLaunchersFile) {
  struct Case {
    const char* name;
    bool runningFromBackup;
    bool launcherInGameFolder;
    bool pathThroughLinkedFolder;  // the running path's text names another folder
    bool launcherIdentifiable;
  };
  const Case cases[] = {
      {"after a finished update", false, false, false, true},
      {"killed between the renames", true, false, false, true},
      {"killed, launcher in the game folder", true, true, false, true},
      {"killed, path through a linked folder", true, false, true, true},
      {"running file unknown", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path game = dir / "game";
    const fs::path folder = c.launcherInGameFolder ? game : dir / "launcher folder";
    const fs::path folderBackup = folder / "old_launcher.bak";
    const fs::path gameBackup = game / "old_launcher.bak";
    test::writeFile(gameBackup, "backup in the game folder");
    fs::path running = folder / "solvane-launcher";
    if (c.runningFromBackup) {
      running = folderBackup;
      test::writeFile(folderBackup, "the only launcher");
    } else {
      test::writeFile(folderBackup, "backup in the launcher folder");
      if (c.launcherIdentifiable) test::writeFile(running, "new launcher");
    }
    fs::path shown = running;
    if (c.pathThroughLinkedFolder) {
      fs::create_directory_symlink(folder, dir / "linked");
      shown = dir / "linked" / running.filename();
    }

    removeOldLauncherBackups(toWide(shown.string()), toWide(game.string()));

    if (c.runningFromBackup) {
      EXPECT_EQ(test::readFile(folderBackup), "the only launcher");
      if (!c.launcherInGameFolder) {
        EXPECT_FALSE(fs::exists(gameBackup));
      }
    } else if (c.launcherIdentifiable) {
      EXPECT_FALSE(fs::exists(folderBackup));
      EXPECT_FALSE(fs::exists(gameBackup));
      EXPECT_EQ(test::readFile(running), "new launcher");
    } else {
      EXPECT_TRUE(fs::exists(folderBackup));
      EXPECT_TRUE(fs::exists(gameBackup));
    }
  }
}

// After a swap cut short the launcher may run as old_launcher.bak, its only
// copy: a self-update from there must not remove it to make room for a backup.
TEST(SelfUpdate, ALauncherRunningAsItsOwnBackupIsNeverSwappedAway) {
  SelfUpdateRun run("old_launcher.bak");
  test::writeRecordingProgram(run.served());
  test::NginxServer server(run.site);

  EXPECT_FALSE(run.run(server.baseUrl(), sha256Of(run.served())));

  EXPECT_EQ(test::readFile(run.launcher), kOldLauncher);
  EXPECT_TRUE(run.starts.empty());
  EXPECT_EQ(run.task.state.load(), UpdateState::UpdatingLauncher);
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
