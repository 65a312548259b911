// The self-update where Linux's modes and owners come in: the new file keeps
// the old one's access rights, a launcher its user cannot replace is refused
// before any download, a download name taken by another user's file stops
// the update, and the new launcher is on the disk before its version is
// recorded.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "core/update_task.h"
#include "self_update_fixture.h"
#include "support/as_nobody_linux.h"
#include "support/nginx_server.h"
#include "support/recording_program.h"
#include "support/test_support.h"
#include "update_fixture.h"

namespace solvane {
namespace {

namespace fs = std::filesystem;
using selfupdate::kNewVersion;
using selfupdate::kOldLauncher;
using selfupdate::SelfUpdateRun;
using test::ScopedEnv;
using test::sha256Of;
using test::TempDir;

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
    fs::create_directories(run.gameFolder());
    // The game folder is its user's own.
    const std::string owner = root ? "chown nobody " : "true ";
    ASSERT_EQ(test::runCommand(owner + test::shellQuote(run.gameFolder().string())), 0);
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

// The download is a new file of the launcher's own: a file of another user
// left under its name (which the launcher may not remove in a sticky
// folder) is never written through, and nothing is fetched.
TEST(SelfUpdate, ADownloadNameTakenByAnotherUsersFileStopsTheUpdateBeforeTheFetch) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to prepare files of another owner";
  SelfUpdateRun run;
  test::writeRecordingProgram(run.served());
  // In a sticky folder the unprivileged launcher may rename its own file but
  // not remove a download file that belongs to the folder's owner.
  fs::permissions(run.folder, fs::perms::all | fs::perms::sticky_bit);
  ASSERT_EQ(test::runCommand("chown nobody " + test::shellQuote(run.launcher.string())), 0);
  test::writeFile(run.download, "");
  fs::permissions(run.download, fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::group_write |
                                    fs::perms::others_read | fs::perms::others_write);
  test::NginxServer server(run.site);
  const std::string digest = sha256Of(run.served());

  const int result = test::runAsNobody([&] {
    HttpClient http(kStallTimeoutMs, test::testCertificates().caBundle);
    http.reset();
    UpdateTask task;
    SelfUpdateContext context = run.context();
    context.startProcess = [](const std::wstring&, const std::wstring&, const std::wstring&) {
      return true;
    };
    const FailureCause cause =
        updateLauncher(task, http, solvane::test::heldFolder(run.game), server.baseUrl() + "/patch",
                       kNewVersion, digest, 0, context);
    return cause.empty() ? 1 : cause.what == kCauseCreateFile ? 0 : 2;
  });

  EXPECT_EQ(result, 0);
  EXPECT_EQ(test::readFile(run.download), "");
  EXPECT_TRUE(server.requestLog().empty());
  EXPECT_EQ(test::readFile(run.launcher), kOldLauncher);
  EXPECT_FALSE(fs::exists(run.backup));
  EXPECT_FALSE(fs::exists(run.game / "launcher.ini"));
}

// The order of the system calls, as strace sees them: the download's data
// is flushed before it is renamed into place, the folder after the rename,
// and both before launcher.ini is rewritten with the new version. The update
// runs in a child program (this test program, one test) under strace.
TEST(SelfUpdate, TheNewLauncherIsOnTheDiskBeforeItsVersionIsRecorded) {
  if (std::getenv("SOLVANE_SELF_UPDATE_TRACED") != nullptr) {
    SelfUpdateRun run;
    test::writeRecordingProgram(run.served());
    test::NginxServer server(run.site);
    ASSERT_TRUE(run.run(server.baseUrl(), sha256Of(run.served())));
    return;
  }
  TempDir dir;
  const fs::path trace = dir / "trace";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  ASSERT_EQ(test::runCommand(
                // LeakSanitizer cannot run under a tracer.
                "SOLVANE_SELF_UPDATE_TRACED=1 "
                "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
                "strace -f -y -qq -o " +
                test::shellQuote(trace.string()) +
                " -e trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat " +
                test::shellQuote(self) +
                " --gtest_filter=SelfUpdate.TheNewLauncherIsOnTheDiskBeforeItsVersionIsRecorded"
                " >/dev/null 2>&1"),
            0)
      << test::readFile(trace);
  // The line numbers of the first call that matches each step.
  std::vector<std::string> calls;
  std::istringstream lines(test::readFile(trace));
  for (std::string line; std::getline(lines, line);) calls.push_back(line);
  const auto first = [&](const std::function<bool(const std::string&)>& matches) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (matches(calls[i])) return static_cast<long>(i);
    }
    return -1L;
  };
  const auto has = [](const std::string& line, std::initializer_list<const char*> parts) {
    for (const char* part : parts) {
      if (line.find(part) == std::string::npos) return false;
    }
    return true;
  };
  const long fileFlushed = first([&](const std::string& l) {
    return has(l, {"fsync(", "latest_launcher.download>"});
  });
  const long renamed = first([&](const std::string& l) {
    return has(l, {"rename", "latest_launcher.download\"", "Solvane.exe\"", "= 0"});
  });
  const long folderFlushed = first([&](const std::string& l) {
    return has(l, {"fsync(", "launcher folder>", "= 0"});
  });
  const long recorded = first([&](const std::string& l) {
    return has(l, {"rename", "launcher.ini", "= 0"});
  });
  const std::string all = test::readFile(trace);
  ASSERT_GE(fileFlushed, 0) << all;
  ASSERT_GE(renamed, 0) << all;
  ASSERT_GE(folderFlushed, 0) << all;
  ASSERT_GE(recorded, 0) << all;
  EXPECT_LT(fileFlushed, renamed) << all;
  EXPECT_LT(renamed, folderFlushed) << all;
  EXPECT_LT(folderFlushed, recorded) << all;
}

}  // namespace
}  // namespace solvane
