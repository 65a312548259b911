#include "update/self_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/launcher_state.h"
#include "core/text_table.h"
#include "game/game_start.h"
#include "platform/text_conversion.h"
#include "self_update_fixture.h"
#include "support/nginx_server.h"
#include "support/recording_program.h"
#include "support/test_support.h"
#include "support/this_system.h"
#include "support/tls_fixture.h"
#include "update_fixture.h"

namespace solvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempDir;

using selfupdate::kNewVersion;
using selfupdate::kOldLauncher;
using selfupdate::SelfUpdateRun;
using selfupdate::upperCase;
using test::sha256Of;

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
  EXPECT_EQ(readInstalledVersions(solvane::test::heldFolder(run.game)).launcherVersion,
            kNewVersion);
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
    // Wrong is the old launcher's digest, well formed but of another file; UpperCase is the right
    // digest in capitals, which must be refused as well because the comparison minds case.
    Digest digest;
    std::function<void(SelfUpdateRun&)> prepare;
    // True where the download and swap succeed and only the start fails, so the old launcher has
    // to be brought back to its place.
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
    // A launcher under another name must be replaced and started at its own path. The recording
    // program placed here as Solvane.exe would leave a record if it were started by mistake.
    const fs::path beside = run.folder / "Solvane.exe";
    const std::optional<std::string> besideBefore =
        c.launcherName != "Solvane.exe" && fs::exists(beside) ? test::readFile(beside)
                                                              : std::optional<std::string>();
    // Digests are taken from files, so the served content also goes into a separate file. When
    // nothing is served, the usual program is used, which leaves the missing download as the only
    // cause of failure.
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
    // A regular file is looked for, not any entry, because one case puts a folder under the
    // backup's name.
    EXPECT_FALSE(fs::is_regular_file(run.backup));
    if (c.served) {
      EXPECT_FALSE(fs::exists(run.download));
    }
    EXPECT_EQ(run.starts.size(), c.startTried ? 1u : 0u);
    EXPECT_FALSE(fs::exists(run.game / "launcher.ini"));
    // No exit code means the running launcher was not asked to end, so it stays in use after a
    // failed update.
    EXPECT_FALSE(run.exitCode);
    EXPECT_EQ(run.task.state.load(), UpdateState::UpdatingLauncher);
    if (c.launcherName != "Solvane.exe") {
      EXPECT_EQ(fs::exists(beside) ? test::readFile(beside) : std::optional<std::string>(),
                besideBefore);
      EXPECT_FALSE(fs::exists(run.dir / "record")) << "a program was started";
    }
  }
}

// Someone who may write the launcher's folder changes the download between
// its arrival and the swap: writes into it, or puts another file under its
// name. Whatever they do, their bytes never take the launcher's name: where
// the system locks the held download (Windows) they are refused and the
// update goes on; elsewhere the check or the swap notices and the old
// launcher stays.
TEST(SelfUpdate, WhatOthersDoToTheDownloadNeverBecomesTheLauncher) {
  struct Case {
    const char* name;
    std::function<bool(const fs::path& download, const fs::path& dir)> tamper;
  };
  const Case cases[] = {
      {"written into",
       [](const fs::path& download, const fs::path&) {
         std::ofstream file(download, std::ios::binary | std::ios::app);
         file << "planted";
         file.close();
         return file.good();
       }},
      {"replaced by another file",
       [](const fs::path& download, const fs::path& dir) {
         test::writeFile(dir / "planted", "planted");
         std::error_code error;
         fs::rename(dir / "planted", download, error);
         return !error;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelfUpdateRun run;
    test::writeRecordingProgram(run.served());
    ScopedEnv record(test::kRecordFileVariable, (run.dir / "record").string());
    test::NginxServer server(run.site);
    std::optional<bool> tampered;
    run.beforeTheCheck = [&] { tampered = c.tamper(run.download, run.folder); };

    const bool updated = run.run(server.baseUrl(), sha256Of(run.served()));

    ASSERT_TRUE(tampered.has_value()) << "no pause before the check";
    const std::string launcher = test::readFile(run.launcher);
    EXPECT_EQ(launcher.find("planted"), std::string::npos);
    EXPECT_EQ(launcher, updated ? test::readFile(run.served()) : kOldLauncher);
    if (test::kThisSystem.locksHeldFiles) {
      EXPECT_FALSE(*tampered) << "the held download was changed";
      EXPECT_TRUE(updated);
    } else {
      EXPECT_TRUE(*tampered);
      EXPECT_FALSE(updated);
      EXPECT_FALSE(fs::exists(run.game / "launcher.ini"));
    }
  }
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
    if (c.pathThroughLinkedFolder && !test::kThisSystem.makesSymbolicLinks) continue;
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

    removeOldLauncherBackups(toWide(shown.string()), solvane::test::heldFolder(game));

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
  // The launcher's own name is the backup name, while the served program and digest are good, so
  // only that clash can make the update fail.
  SelfUpdateRun run("old_launcher.bak");
  test::writeRecordingProgram(run.served());
  test::NginxServer server(run.site);

  EXPECT_FALSE(run.run(server.baseUrl(), sha256Of(run.served())));

  EXPECT_EQ(test::readFile(run.launcher), kOldLauncher);
  EXPECT_TRUE(run.starts.empty());
  EXPECT_EQ(run.task.state.load(), UpdateState::UpdatingLauncher);
}

TEST(SelfUpdate, AMissingHookFailsBeforeAnythingIsFetchedOrReplaced) {
  const std::pair<std::function<void(SelfUpdateContext&)>, std::string> cases[] = {
      {[](SelfUpdateContext& context) { context.pause = nullptr; }, "no pause hook"},
      {[](SelfUpdateContext& context) { context.startProcess = nullptr; }, "no start hook"},
      {[](SelfUpdateContext& context) { context.endProcess = nullptr; }, "no end process hook"},
  };
  for (const auto& [remove, detail] : cases) {
    SelfUpdateRun run;
    test::writeFile(run.served(), "new launcher");
    test::NginxServer server(run.site);
    SelfUpdateContext context = run.context();
    remove(context);
    const FailureCause cause =
        updateLauncher(run.task, run.http, solvane::test::heldFolder(run.game),
                       server.baseUrl() + "/patch", kNewVersion, "", 0, context);
    EXPECT_EQ(cause.what, kCauseSelfUpdate) << detail;
    EXPECT_EQ(cause.detail, detail);
    EXPECT_TRUE(cause.local) << detail;
    EXPECT_EQ(test::readFile(run.launcher), kOldLauncher) << detail;
    EXPECT_TRUE(server.requestLog().empty()) << detail;
  }
}

TEST(SelfUpdate, StatusShowsTheNewVersionInHundredths) {
  const std::pair<std::int32_t, std::wstring> cases[] = {
      {116, L"1.16"}, {200, L"2.00"}, {5, L"0.05"}, {-250, L"-2.50"}};
  for (const auto& [version, shown] : cases) {
    SelfUpdateRun run;
    HttpClient offline;  // no handle: the download fails at once
    EXPECT_EQ(updateLauncher(run.task, offline, solvane::test::heldFolder(run.game),
                             "https://127.0.0.1:9/patch", version, "", 0, run.context())
                  .what,
              kCauseNoHandle);
    EXPECT_EQ(run.task.statusText(), std::wstring(TextTable::MsgUpdatingLauncher) + shown);
    EXPECT_EQ(run.task.state.load(), UpdateState::UpdatingLauncher);
  }
}

}  // namespace
}  // namespace solvane
