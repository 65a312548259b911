// The whole launcher as a separate process on the offscreen platform, updating
// from nginx on 127.0.0.1 with releases made by the publisher tool.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/text_table.h"
#include "desktop/qt/single_instance_linux.h"
#include "launcher_world.h"
#include "support/document_sealing.h"
#include "support/recording_program.h"
#include "support/test_support.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the launcher as a child process against a local nginx and judges it from outside, by its
// exit code and the files it leaves. A typical test publishes a release under root_, serves it,
// starts the launcher with a home folder of its own, then reads that home's status.log for what
// the player was shown and its record for how the game was started. Launchers started by one test
// share a runtime folder whatever their home, and so meet as instances. Trigger files named in the
// environment stand in for menu choices, so the moment they are written decides what a test
// exercises.
TEST_F(LauncherWorld, UpdatesStartsTheGameAndQuitsThenFindsItUpToDate) {
  publish("1.0.0");
  serve();
  const fs::path home = root_ / "home";
  auto first = start(home);
  // Waiting for the end comes first: the log is then complete, and can be read once instead of
  // polled. The game's record is still polled for below, since the game is a process of its own
  // and may write it after the launcher has gone.
  const Exit exit = first->waitForExit();
  ASSERT_TRUE(exit.ended) << readFile(home / "output.txt");
  EXPECT_EQ(exit.code, 0);
  const auto log = lines(home / "status.log");
  EXPECT_TRUE(inOrder(log, kUpdated, kStarted)) << readFile(home / "status.log");
  EXPECT_TRUE(inOrder(log, kStarted, "balloon\tThe Game have been successfully updated!"));
  const auto record = waitForRecord(home / "record");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->arguments, std::vector<std::string>{"-"});
  EXPECT_EQ(fs::path(record->workingDirectory), gameFolder(home));
  EXPECT_EQ(readFile(gameFolder(home) / "data" / "map.pak"), std::string(200000, 'm'));
  EXPECT_NE(readFile(gameFolder(home) / "launcher.ini").find("launcher="), std::string::npos);

  // The second run uses the same home, so the game is already installed. Clearing the first run's
  // record and log makes the checks below speak of the second run alone; a leftover record would
  // satisfy the last one even if the game never started.
  fs::remove(home / "record");
  fs::remove(home / "status.log");
  auto second = start(home);
  EXPECT_EQ(second->waitForExit().code, 0);
  const auto again = lines(home / "status.log");
  EXPECT_TRUE(contains(again, kAlreadyLatest)) << readFile(home / "status.log");
  EXPECT_FALSE(contains(again, kUpdated));
  EXPECT_TRUE(waitForRecord(home / "record"));
}

TEST_F(LauncherWorld, FailureWaitsWithRepairAndRepairThenSucceeds) {
  publish("1.0.0");
  // One archive is missing from the server: the download fails.
  const fs::path archive =
      root_ / "site" / "patch" / std::to_string(0x10000000) / "files" / "data" / "map.pak.gz";
  // The release folder is named after the version as a decimal number: 1.0.0 is 0x10000000, so the
  // folder is 268435456. The check stops the test here if the publisher's layout changes, before
  // the rename relies on it.
  ASSERT_TRUE(fs::exists(archive));
  fs::rename(archive, root_ / "map.pak.gz");
  serve();
  const fs::path home = root_ / "home";
  const fs::path trigger = root_ / "repair-now";
  // The trigger file does not exist yet. Naming it at the start lets the test choose Repair later
  // simply by creating it.
  auto launcher = start(home, {}, {{"SOLVANE_TEST_REPAIR_TRIGGER", trigger.string()}});
  ASSERT_TRUE(waitForLine(home / "status.log", "status\t13\tSome files had download issues."))
      << readFile(home / "output.txt");
  // Support can read why; the player still sees only the fixed text.
  const std::string cause = "cause\tHTTP status 404: " + server_->baseUrl() + "/patch/" +
                            std::to_string(0x10000000) + "/files/data%2Fmap.pak.gz";
  // On disk the archive lies in the subfolder data, but the launcher requests the file name as one
  // path segment, so its slash appears as %2F in the logged address.
  EXPECT_TRUE(waitForLine(home / "status.log", cause)) << readFile(home / "status.log");
  ASSERT_TRUE(waitForLine(
      home / "status.log",
      "balloon\tPlease click on tray menu, try to repair it or ignore error and launch game!"));
  // Here running out of time is the expected result: after 200 ms the process must still be there,
  // waiting for the player's choice.
  EXPECT_FALSE(launcher->waitForExit(200ms).ended) << "a failure leaves the launcher waiting";

  // The archive has to be back before the trigger is written. The other way round, Repair could
  // run while the file still gives a 404 and fail a second time.
  fs::rename(root_ / "map.pak.gz", archive);
  writeFile(trigger, "");
  const Exit exit = launcher->waitForExit();
  ASSERT_TRUE(exit.ended);
  EXPECT_EQ(exit.code, 0);
  const auto log = lines(home / "status.log");
  // The log covers both attempts, so the order matters: the failure first, then the update that
  // Repair brought about in the same process.
  EXPECT_TRUE(inOrder(log, "status\t13\tSome files had download issues.", kUpdated))
      << readFile(home / "status.log");
  EXPECT_TRUE(inOrder(log, kUpdated, kStarted));
  EXPECT_TRUE(waitForRecord(home / "record"));
}

// Offscreen there is no tray to hide the window in: it is minimised instead.
TEST_F(LauncherWorld, CloseMinimisesDuringADownloadAndASecondStartHandsOver) {
  // A large file that gzip cannot shrink, served slowly, keeps the download
  // phase on screen for seconds.
  writeFile(root_ / "game-src" / "data" / "big.pak", incompressible(3 << 20));
  // The large file must be in the source folder before this call, or the release would not contain
  // it.
  publish("1.0.0");
  // The limit is in bytes per second for each request: 3 << 20 is 3145728 bytes, which at 1048576
  // a second takes about three seconds. The steps up to the second start's end depend on the first
  // launcher still running in that time.
  serve({.extraDirectives = "limit_rate 1m;"});
  const fs::path home = root_ / "home";
  auto first = start(home, {}, {{"SOLVANE_TEST_ACTIONS", "close-on-download"}});
  ASSERT_TRUE(waitForLine(home / "status.log", "window\tminimized"))
      << readFile(home / "status.log") << readFile(home / "output.txt");
  const auto log = lines(home / "status.log");
  EXPECT_TRUE(contains(log, "status\t7\t"));
  // Closing during the download neither asks for confirmation nor hides the window; without a
  // tray, a hidden window could not be brought back.
  EXPECT_FALSE(contains(log, "error\tAre you sure close The Launcher?"));
  EXPECT_FALSE(contains(log, "window\thidden"));

  // A second ordinary start hands over to the first and ends.
  const fs::path secondHome = root_ / "second";
  // A separate home keeps the two logs apart, so a status.log there could only come from the
  // second process.
  auto second = start(secondHome);
  const Exit handedOver = second->waitForExit();
  ASSERT_TRUE(handedOver.ended);
  EXPECT_EQ(handedOver.code, 0);
  EXPECT_FALSE(fs::exists(secondHome / "status.log")) << "the second start shows nothing";
  // This line is looked for in the first launcher's log: being handed the second start makes it
  // bring its own minimised window back.
  EXPECT_TRUE(waitForLine(home / "status.log", "window\tshown"));

  // "-ignoreinstances" runs beside the first one.
  const fs::path besideHome = root_ / "beside";
  auto beside = start(besideHome, {"-ignoreinstances"});
  const Exit besideExit = beside->waitForExit();
  ASSERT_TRUE(besideExit.ended);
  EXPECT_EQ(besideExit.code, 0);
  EXPECT_TRUE(contains(lines(besideHome / "status.log"), kStarted));

  // The first launcher was minimised and then shown again, yet its download goes on to the end and
  // it starts the game as usual.
  EXPECT_EQ(first->waitForExit().code, 0);
  EXPECT_TRUE(contains(lines(home / "status.log"), kStarted));
}

TEST_F(LauncherWorld, TheShippedLauncherTakesNoServerOrHookFromTheEnvironment) {
  publish("1.0.0");
  serve();
  const fs::path home = root_ / "home";
  const fs::path trigger = root_ / "repair-now";
  // The trigger exists before the launcher starts, so a build that obeyed the variable would run
  // Repair as soon as it failed, and the failure would be logged more than once.
  writeFile(trigger, "");
  // Its built-in server is not the test's nginx (and the test CA is not its
  // trust): it reports the connection failure and waits, Repair not chosen.
  auto launcher = start(home, {}, {{"SOLVANE_TEST_REPAIR_TRIGGER", trigger.string()}},
                        SOLVANE_SHIPPED_LAUNCHER);
  ASSERT_TRUE(waitForLine(
      home / "status.log",
      "balloon\tPlease click on tray menu, try to repair it or ignore error and launch game!"))
      << readFile(home / "output.txt");
  EXPECT_FALSE(launcher->waitForExit(300ms).ended);
  const auto log = lines(home / "status.log");
  EXPECT_TRUE(contains(log, "status\t10\tCould not connect to update server!"));
  // Each attempt that cannot connect adds a line with status 10, so exactly one means a single
  // attempt. The prefix is compared, so a second failure counts whatever its text.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return line.starts_with("status\t10\t"); }),
            1)
      << "no Repair was run";
  EXPECT_FALSE(fs::exists(gameFolder(home) / "Solvane.exe"));
  EXPECT_TRUE(server_->requestLog().empty());
}

TEST_F(LauncherWorld, AHolderThatDoesNotAnswerEndsTheSecondStartWithAnError) {
  std::optional<std::string> socketPath;
  {
    // The path depends on XDG_RUNTIME_DIR, so it is worked out under the same value the launcher
    // will get. The inner block puts the test's own environment back straight afterwards.
    ScopedEnv session("XDG_RUNTIME_DIR", runtimeFolder().string());
    socketPath = desktop::instanceSocketPath(TextTable::InstanceName);
  }
  // Without this check, a path outside the test's runtime folder could claim the name of a
  // launcher in the developer's real session.
  ASSERT_TRUE(socketPath && socketPath->starts_with(runtimeFolder().string() + "/"));
  // The test holds the name but never serves it, so the launcher finds an instance that gives no
  // reply. The holder must live until the launcher has ended, or the name would be free again.
  auto holder = desktop::InstanceServer::claim(*socketPath);
  ASSERT_TRUE(holder);
  const fs::path home = root_ / "home";
  auto launcher = start(home);
  const Exit exit = launcher->waitForExit();
  ASSERT_TRUE(exit.ended);
  EXPECT_EQ(exit.code, 0);
  // The whole log is compared, not searched: the error is the only thing shown, and no update step
  // comes before it.
  EXPECT_EQ(lines(home / "status.log"),
            std::vector<std::string>{
                "error\tPlease close any previous instances of this program and try again."});
  EXPECT_FALSE(fs::exists(gameFolder(home)));
}

TEST_F(LauncherWorld, UninstallStartsNoToolkitAndRemovesTheInstallation) {
  publish("1.0.0");
  serve();
  const fs::path home = root_ / "home";
  ASSERT_EQ(start(home)->waitForExit().code, 0);
  // Makes sure there is something to remove; otherwise the checks for missing files after the
  // uninstall would pass on an empty folder.
  ASSERT_TRUE(fs::exists(gameFolder(home) / "data" / "map.pak"));
  fs::remove(home / "status.log");

  // A toolkit start would abort on this platform name.
  auto uninstall = start(home, {"-uninstall"}, {{"QT_QPA_PLATFORM", "no-such-platform"}});
  const Exit exit = uninstall->waitForExit();
  ASSERT_TRUE(exit.ended);
  EXPECT_EQ(exit.code, 0) << readFile(home / "output.txt");
  EXPECT_FALSE(fs::exists(home / "status.log"));
  EXPECT_FALSE(fs::exists(gameFolder(home) / "data" / "map.pak"));
  EXPECT_FALSE(fs::exists(gameFolder(home) / "Solvane.exe"));
  EXPECT_FALSE(fs::exists(gameFolder(home) / "launcher.ini"));

  // Not the whole command line: an ordinary run.
  auto ordinary = start(home, {"-uninstall", "x"});
  EXPECT_EQ(ordinary->waitForExit().code, 0);
  // The game was removed above, so this run has to install it again before it can start it.
  // Reaching that point shows that the extra argument kept -uninstall from taking effect.
  EXPECT_TRUE(contains(lines(home / "status.log"), kStarted));
}

TEST_F(LauncherWorld, SelfUpdateSwapsInTheNewLauncherAndRestartsIt) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  // The launcher replaces its own executable file, so it runs from a copy; started in place, it
  // would overwrite the build that the other tests use.
  fs::copy_file(SOLVANE_LAUNCHER_UNDER_TEST, bin / "Solvane.exe");
  // The published launcher is the same program with a marker appended, so the
  // swap shows in the file.
  const std::string published = readFile(SOLVANE_LAUNCHER_UNDER_TEST) + "published-launcher";
  writeFile(root_ / "new-launcher", published);
  publish("1.0.0", " --launcher " + shellQuote((root_ / "new-launcher").string()) +
                       " --launcher-version 1.17 --platform linux");
  serve();
  const fs::path home = root_ / "home";
  auto old = start(home, {}, {}, (bin / "Solvane.exe").string());
  const Exit exit = old->waitForExit();
  ASSERT_TRUE(exit.ended);
  EXPECT_EQ(exit.code, 0);
  EXPECT_TRUE(contains(lines(home / "status.log"),
                       "status\t4\tThe Launcher have been successfully updated!"))
      << readFile(home / "status.log");
  // The restarted launcher carries on with the game and starts it.
  ASSERT_TRUE(waitForLine(home / "status.log", kStarted)) << readFile(home / "output.txt");
  EXPECT_TRUE(contains(lines(home / "status.log"), kUpdated));
  EXPECT_EQ(readFile(bin / "Solvane.exe"), published);
  // The version is stored without its dot: 1.17 from the publisher's command line becomes 117.
  EXPECT_NE(readFile(gameFolder(home) / "launcher.ini").find("launcher_version=117"),
            std::string::npos);
  EXPECT_TRUE(waitForRecord(home / "record"));
}

// The development build carries two keys, as the launcher in the middle of a
// key rotation does: it installs a release signed with the new key alone.
TEST_F(LauncherWorld, TheTransitionalLauncherInstallsAReleaseSignedWithTheNewKeyAlone) {
  const std::string newKey = requiredEnv("SOLVANE_DEV_NEXT_PRIVATE_KEY");
  // The publisher is called directly so that this key alone signs the release.
  ASSERT_EQ(runCommand(std::string(SOLVANE_PUBLISH_TOOL) + " release --game " +
                       shellQuote((root_ / "game-src").string()) + " --version 1.0.0 --key " +
                       shellQuote(newKey) + " --out " + shellQuote((root_ / "site").string()) +
                       " >/dev/null"),
            0);
  serve();
  const fs::path home = root_ / "home";
  const Exit exit = start(home)->waitForExit();
  ASSERT_TRUE(exit.ended);
  EXPECT_EQ(exit.code, 0);
  EXPECT_TRUE(contains(lines(home / "status.log"), kUpdated)) << readFile(home / "status.log");
  EXPECT_TRUE(waitForRecord(home / "record"));
}

// A frozen patch info: still genuine, but past its expiry. The launcher says
// it cannot reach the server, leaves the installed game as it is and waits.
TEST_F(LauncherWorld, AnExpiredPatchInfoIsRefusedAndTheInstalledGameKept) {
  publish("1.0.0");
  serve();
  const fs::path home = root_ / "home";
  ASSERT_EQ(start(home)->waitForExit().code, 0);
  const std::string installed = readFile(gameFolder(home) / "Solvane.exe");
  // The version is 0x10000001, one above the installed 1.0.0, so the document promises something
  // newer and a launcher that accepted it would not simply call itself up to date. The expiry,
  // 1000000000 seconds after the epoch, lies in September 2001.
  const std::string text =
      "game_version=268435457\nupdate_servers=1\nserial=99999999999\n"
      "expires=1000000000\n";
  // Both forms are signed again with the test's own key, so the signature holds and the expiry is
  // the only reason left to refuse the document.
  writeFile(root_ / "site" / "patch" / "latest.txt", sealDocument(text, privateKey_));
  writeFile(root_ / "site" / "patch" / "latest.sig", signDocument(text, privateKey_));
  fs::remove(home / "status.log");
  const fs::path quit = root_ / "quit-now";
  auto launcher = start(home, {}, {{"SOLVANE_TEST_QUIT_TRIGGER", quit.string()}});
  ASSERT_TRUE(waitForLine(home / "status.log", "status\t10\tCould not connect to update server!"))
      << readFile(home / "status.log");
  writeFile(quit, "");
  EXPECT_EQ(launcher->waitForExit().code, 0);
  const std::string cause = "cause\tpatch info expired: " + server_->baseUrl() +
                            "/patch/latest.txt (expired at 1000000000, now ";
  const auto shown = lines(home / "status.log");
  // The line ends with the current time, which the test cannot know, so only the part before it is
  // compared.
  EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const std::string& line) {
    return line.starts_with(cause);
  })) << readFile(home / "status.log");
  EXPECT_EQ(readFile(gameFolder(home) / "Solvane.exe"), installed);
}

TEST_F(LauncherWorld, QuitDuringTheLauncherDownloadLeavesNoUnfinishedFileBehind) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  fs::copy_file(SOLVANE_LAUNCHER_UNDER_TEST, bin / "Solvane.exe");
  // The launcher itself, made large enough to be caught during its download.
  writeFile(root_ / "new-launcher",
            readFile(SOLVANE_LAUNCHER_UNDER_TEST) + incompressible(3 << 20));
  publish("1.0.0", " --launcher " + shellQuote((root_ / "new-launcher").string()) +
                       " --launcher-version 1.17 --platform linux");
  serve({.extraDirectives = "limit_rate 1m;"});
  const fs::path home = root_ / "home";
  // This path serves twice: the launcher writes its partial download here, beside its executable,
  // and the same file is the quit trigger. Quit therefore comes as soon as the download exists,
  // with seconds of it still to go.
  const fs::path download = bin / "latest_launcher.download";
  // Quit is chosen from the menu once the new launcher is partly downloaded.
  auto launcher = start(home, {}, {{"SOLVANE_TEST_QUIT_TRIGGER", download.string()}},
                        (bin / "Solvane.exe").string());
  const Exit exit = launcher->waitForExit();
  ASSERT_TRUE(exit.ended);
  EXPECT_EQ(exit.code, 0);
  EXPECT_TRUE(contains(lines(home / "status.log"), "status\t3\tUpdating your launcher to v1.17"))
      << readFile(home / "status.log");
  EXPECT_FALSE(fs::exists(download));
  EXPECT_EQ(readFile(bin / "Solvane.exe"), readFile(SOLVANE_LAUNCHER_UNDER_TEST));
  EXPECT_FALSE(fs::exists(home / "record")) << "the game was not started";
}

// A display number no X server serves on this machine (neither a socket file
// nor an abstract socket).
std::string unservedDisplay() {
  const std::string sockets = readFile("/proc/net/unix");
  for (int number = 4300;; ++number) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    // Abstract sockets are listed in /proc/net/unix with a leading @. The newline makes the match
    // end with the number: without it, an entry for X43001 would also rule out 4300.
    if (!fs::exists(socket) && sockets.find("@" + socket + "\n") == std::string::npos &&
        !fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
      return ":" + std::to_string(number);
    }
  }
}

TEST_F(LauncherWorld, WithoutAReachableDisplayTheLauncherSaysSoAndEndsWithAnError) {
  // Nothing is published; the server is there only so that its request log can show, at the end,
  // that no launcher got as far as asking for an update.
  serve();
  struct Case {
    std::optional<std::string> display;
    std::string reason;
    std::string loggedReason;  // as the status log writes it
    bool logIsALink = false;
  };
  const std::string display = unservedDisplay();
  // A name from the environment that would add a line of its own.
  const std::string planted = display + "\nowned::0:0::/root:/bin/sh";
  // The log holds one entry per line, so the line break is expected there as a backslash and an n,
  // while the message on the error stream keeps the real one.
  const std::string plantedLogged = display + "\\nowned::0:0::/root:/bin/sh";
  const Case cases[] = {
      {display, "the display \"" + display + "\" cannot be reached.",
       "the display \"" + display + "\" cannot be reached."},
      {std::nullopt, "no display is set (DISPLAY is empty).",
       "no display is set (DISPLAY is empty)."},
      {planted, "the display \"" + planted + "\" cannot be reached.",
       "the display \"" + plantedLogged + "\" cannot be reached."},
      {display, "the display \"" + display + "\" cannot be reached.", "", true},
  };
  for (const Case& c : cases) {
    // The case's position in the array names its home, home0 to home3, so no case sees another's
    // log.
    const fs::path home = root_ / ("home" + std::to_string(&c - cases));
    fs::create_directories(home);
    if (c.logIsALink) {
      writeFile(home / "victim", "keep\n");
      fs::create_symlink(home / "victim", home / "status.log");
    }
    EnvironmentChanges env = environment(home);
    env["DISPLAY"] = c.display;
    // The offscreen platform needs no display, so the setting is removed; with it, the launcher
    // would start normally and the case would test nothing.
    env["QT_QPA_PLATFORM"] = std::nullopt;
    ChildProcess launcher({SOLVANE_LAUNCHER_UNDER_TEST}, env, home / "output.txt",
                          home / "errors.txt");
    const Exit exit = launcher.waitForExit();
    ASSERT_TRUE(exit.ended) << "an unseen launcher kept running";
    EXPECT_EQ(exit.code, 1);
    const std::string message = "The launcher cannot open its window: " + c.reason +
                                " Start it in a desktop session, or set "
                                "QT_QPA_PLATFORM=offscreen to run it without a window.";
    EXPECT_NE(readFile(home / "errors.txt").find("Error! " + message + "\n"), std::string::npos)
        << readFile(home / "errors.txt");
    EXPECT_EQ(readFile(home / "output.txt"), "");
    // With a link planted as status.log, the launcher must not write through it: the file behind
    // it stays as it was. There is no log of its own to compare, which is why this case's logged
    // reason is empty.
    if (c.logIsALink) {
      EXPECT_EQ(readFile(home / "victim"), "keep\n");
      continue;
    }
    const std::string logged = "The launcher cannot open its window: " + c.loggedReason +
                               " Start it in a desktop session, or set "
                               "QT_QPA_PLATFORM=offscreen to run it without a window.";
    // Exactly one entry is expected, so a display name whose line break reached the log unescaped
    // would split it in two and fail here.
    EXPECT_EQ(lines(home / "status.log"), std::vector<std::string>{"error\t" + logged});
  }
  EXPECT_TRUE(server_->requestLog().empty()) << "no update was started";
}

}  // namespace
}  // namespace solvane::test
