// The whole launcher against a user who re-points its game folder while it
// works: the folder is renamed away and a link to another folder put in its
// place, at the moment the launcher first reads unins.ini (uninstall) or first
// writes into the folder (update). The launcher holds the folder it checked at
// start-up, so the other folder is never touched. When the tests run as root,
// the launcher is started by root for the player nobody (as sudo does) and
// the one who re-points the folder is another user, daemon, who may write in
// the folder above the game folder, and the other folder is one of the
// player's own; otherwise all of them are this user.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "launcher_world.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every entry below `folder` with its size and first bytes ("" for folders
// and links).
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink() || !entry.is_regular_file()) {
      entries[name] = "";
      continue;
    }
    const std::string content = readFile(entry.path());
    entries[name] = std::to_string(content.size()) + ": " + content.substr(0, 16);
  }
  return entries;
}

class HeldGameFolder : public LauncherWorld {
 protected:
  void SetUp() override {
    LauncherWorld::SetUp();
    home_ = root_ / "home";
    fs::create_directories(home_ / "data");
    victim_ = root_ / "victim";
    // The attacker must reach the game folder and rename it in its parent.
    fs::permissions(root_.path(), fs::perms(0755));
    fs::permissions(home_, fs::perms(0755));
    fs::permissions(home_ / "data", fs::perms(0777));
    if (geteuid() == 0) {
      fs::create_directories(home_ / "run");
      fs::permissions(home_ / "run", fs::perms::owner_all);
      ASSERT_EQ(runCommand("chown -R nobody:nogroup " + shellQuote(home_.string())), 0);
    }
  }
  // Started by root, the launcher runs for the player nobody.
  EnvironmentChanges player() const {
    if (geteuid() != 0) return {};
    return {{"SUDO_UID", "65534"}, {"XDG_RUNTIME_DIR", (home_ / "run").string()}};
  }
  // The other folder, the player's own.
  void giveVictimToPlayer() {
    if (geteuid() == 0) {
      ASSERT_EQ(runCommand("chown -R nobody:nogroup " + shellQuote(victim_.string())), 0);
    }
  }

  // At the first `event` (an inotifywait event) on `watched`, moves the game
  // folder to "moved" and links `victim_` in its place. Returns once the
  // watch stands.
  std::unique_ptr<ChildProcess> repointAt(const std::string& event, const fs::path& watched) {
    const fs::path game = gameFolder(home_);
    const std::string script = "inotifywait -e " + event + " " + shellQuote(watched.string()) +
                               " && mv " + shellQuote(game.string()) + " " +
                               shellQuote((home_ / "data" / "moved").string()) + " && ln -s " +
                               shellQuote(victim_.string()) + " " + shellQuote(game.string());
    std::vector<std::string> command = {"/bin/sh", "-c", script};
    if (geteuid() == 0) {
      command.insert(command.begin(),
                     {"/usr/bin/setpriv", "--reuid=1", "--regid=1", "--clear-groups", "--"});
    }
    const fs::path errors = root_ / ("watch-" + event + ".txt");
    auto watcher = std::make_unique<ChildProcess>(command, EnvironmentChanges{},
                                                  root_ / "watch-output.txt", errors);
    for (int i = 0; i < 1000; ++i) {
      if (fs::exists(errors) && readFile(errors).find("Watches established") != std::string::npos) {
        return watcher;
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the watch never stood: " << readFile(errors);
    return watcher;
  }

  // The launcher with `arguments`, each call of `syscalls` slowed down by
  // `microseconds` (strace), so that the re-pointing is done before the
  // launcher's next step in the folder.
  std::unique_ptr<ChildProcess> startSlowed(std::vector<std::string> arguments,
                                            const std::string& syscalls, int microseconds) {
    arguments.insert(arguments.begin(),
                     {"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + syscalls, "-e",
                      "inject=" + syscalls + ":delay_enter=" + std::to_string(microseconds), "--",
                      SOLVANE_LAUNCHER_UNDER_TEST});
    return start(home_, arguments, player(), "/usr/bin/strace");
  }

  fs::path home_;
  fs::path victim_;
};

TEST_F(HeldGameFolder, UninstallRemovesNothingFromAFolderPutInItsPlace) {
  publish("1.0.0");
  serve();
  ASSERT_EQ(start(home_, {}, player())->waitForExit().code, 0);
  const fs::path game = gameFolder(home_);
  ASSERT_TRUE(fs::exists(game / "data" / "map.pak")) << readFile(home_ / "status.log");
  // The other folder holds what the game folder holds, owned by the launcher's user.
  fs::copy(game, victim_, fs::copy_options::recursive);
  giveVictimToPlayer();
  const auto before = snapshot(victim_);

  auto watcher = repointAt("open", game / "unins.ini");
  const Exit exit = startSlowed({"-uninstall"}, "unlinkat", 100000)->waitForExit();
  ASSERT_TRUE(exit.ended);
  EXPECT_EQ(exit.code, 0) << readFile(home_ / "output.txt");
  ASSERT_TRUE(watcher->waitForExit().ended);

  ASSERT_TRUE(fs::is_symlink(game)) << "the folder was not re-pointed";
  EXPECT_EQ(snapshot(victim_), before);
  // The uninstall went on in the folder it held.
  EXPECT_FALSE(fs::exists(home_ / "data" / "moved" / "data" / "map.pak"));
  EXPECT_FALSE(fs::exists(home_ / "data" / "moved" / "unins.ini"));
}

TEST_F(HeldGameFolder, AnUpdateWritesNothingIntoAFolderPutInItsPlace) {
  publish("1.0.0");
  serve();
  const fs::path game = gameFolder(home_);
  fs::create_directories(game);
  fs::create_directories(victim_);
  writeFile(victim_ / "keep.txt", "keep");
  giveVictimToPlayer();
  if (geteuid() == 0) {
    ASSERT_EQ(runCommand("chown nobody:nogroup " + shellQuote(game.string())), 0);
  }
  const auto before = snapshot(victim_);

  auto watcher = repointAt("create", game);
  const Exit exit = startSlowed({}, "openat,unlinkat", 5000)->waitForExit();
  ASSERT_TRUE(exit.ended) << readFile(home_ / "status.log");
  ASSERT_TRUE(watcher->waitForExit().ended);

  ASSERT_TRUE(fs::is_symlink(game)) << "the folder was not re-pointed";
  EXPECT_EQ(snapshot(victim_), before);
  EXPECT_EQ(exit.code, 0) << readFile(home_ / "output.txt");
  EXPECT_TRUE(fs::exists(home_ / "data" / "moved" / "data" / "map.pak"));
}

}  // namespace
}  // namespace solvane::test
