// The whole launcher started with more rights than its player's, or next to
// someone else's traps: started by root for a player (as sudo and pkexec do)
// it runs as the player and loads no code the environment offers; the
// single-instance name cannot be taken from it.
//
// The player is the account nobody, whose home (/nonexistent) cannot hold a
// game: the player's data folder is named by XDG_DATA_HOME, which stays the
// player's to name once the launcher runs as them.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/text_table.h"
#include "launcher_world.h"
#include "platform/text_conversion.h"
#include "support/proxy_server.h"
#include "support/recording_program.h"
#include "support/test_support.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
const std::vector<std::string> kAsNobody = {"--reuid=65534", "--regid=65534", "--clear-groups"};

uid_t ownerOf(const fs::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

// Every entry from `folder` down, with its owner.
std::vector<std::pair<fs::path, uid_t>> ownersBelow(const fs::path& folder) {
  std::vector<std::pair<fs::path, uid_t>> owners{{folder, ownerOf(folder)}};
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    owners.emplace_back(entry.path(), ownerOf(entry.path()));
  }
  return owners;
}

class LauncherRights : public LauncherWorld {
 protected:
  // A home and a private runtime folder that belong to nobody.
  fs::path playerHome(const std::string& name) {
    const fs::path home = root_ / name;
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    EXPECT_EQ(runCommand("chown -R nobody:nogroup " + shellQuote(home.string())), 0);
    return home;
  }
  EnvironmentChanges playerSession(const fs::path& home) const {
    return {{"XDG_DATA_HOME", (home / ".local" / "share").string()},
            {"XDG_RUNTIME_DIR", (home / "run").string()},
            {"QT_PLUGIN_PATH", (root_ / "plugins").string()},
            {"QT_QPA_GENERIC_PLUGINS", "solvanemarker"}};
  }
  // The marker plugin, where QT_PLUGIN_PATH leads, in a folder anyone may write.
  fs::path offerPlugin() {
    const fs::path generic = root_ / "plugins" / "generic";
    fs::create_directories(generic);
    fs::copy_file(SOLVANE_MARKER_PLUGIN, generic / "libsolvanemarker.so");
    fs::permissions(generic, fs::perms::all);
    return generic;
  }
};

TEST_F(LauncherRights, StartedByRootForAPlayerItRunsAsThePlayerAndLoadsNoOfferedPlugin) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start the launcher for another user";
  publish("1.0.0");
  serve();
  const fs::path plugins = offerPlugin();

  // Started by the player itself, the launcher loads the offered plugin: the
  // bait is real.
  const fs::path own = playerHome("own");
  std::vector<std::string> arguments = kAsNobody;
  arguments.push_back(SOLVANE_LAUNCHER_UNDER_TEST);
  ASSERT_EQ(start(own, arguments, playerSession(own), "/usr/bin/setpriv")->waitForExit().code, 0)
      << readFile(own / "output.txt");
  ASSERT_TRUE(waitForRecord(own / "record"));
  ASSERT_TRUE(fs::exists(plugins / ("loaded-" + std::to_string(kNobody))));
  fs::remove(plugins / ("loaded-" + std::to_string(kNobody)));

  struct Case {
    const char* name;
    EnvironmentChanges invoker;
  };
  const Case cases[] = {
      // The group comes from the account, never from the environment.
      {"sudo", {{"SUDO_UID", "65534"}, {"SUDO_GID", "0"}, {"PKEXEC_UID", std::nullopt}}},
      {"pkexec", {{"SUDO_UID", std::nullopt}, {"SUDO_GID", std::nullopt}, {"PKEXEC_UID", "65534"}}},
  };
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string nobodysGroups = commandOutput("id -G nobody");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = playerHome(std::string("for-") + c.name);
    EnvironmentChanges env = playerSession(home);
    env.insert(c.invoker.begin(), c.invoker.end());
    const Exit exit = start(home, {}, env)->waitForExit();
    ASSERT_TRUE(exit.ended);
    EXPECT_EQ(exit.code, 0) << readFile(home / "output.txt");
    EXPECT_TRUE(contains(lines(home / "status.log"), kStarted)) << readFile(home / "status.log");
    const auto record = waitForRecord(home / "record");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->uid, kNobody);
    EXPECT_EQ(record->gid, nobody->pw_gid);
    EXPECT_EQ(record->groups + "\n", nobodysGroups);
    EXPECT_FALSE(fs::exists(plugins / ("loaded-" + std::to_string(kNobody))));
    EXPECT_FALSE(fs::exists(plugins / "loaded-0"));
    // The missing data folders, the game and its files, and the log: all the player's.
    const fs::path game = home / ".local" / "share" / "Solvane";
    ASSERT_TRUE(fs::exists(game / "data" / "map.pak"));
    for (const auto& [path, owner] : ownersBelow(home / ".local")) {
      EXPECT_EQ(owner, kNobody) << path;
    }
    EXPECT_EQ(ownerOf(home / "status.log"), kNobody);
  }
}

// The player's proxy survives the change to the player, as their display does.
TEST_F(LauncherRights, StartedByRootForAPlayerItStillGoesThroughThePlayersProxy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start the launcher for another user";
  publish("1.0.0");
  serve();
  ProxyServer proxy(server_->port());
  const fs::path home = playerHome("behind-proxy");
  EnvironmentChanges env = playerSession(home);
  env["SUDO_UID"] = "65534";
  env["PKEXEC_UID"] = std::nullopt;
  env["HTTPS_PROXY"] = proxy.url();
  env["https_proxy"] = std::nullopt;
  env["no_proxy"] = std::nullopt;
  env["NO_PROXY"] = std::nullopt;
  const Exit exit = start(home, {}, env)->waitForExit();
  EXPECT_EQ(exit.code, 0) << readFile(home / "output.txt");
  EXPECT_TRUE(contains(lines(home / "status.log"), kStarted)) << readFile(home / "status.log");
  const std::vector<std::string> requests = proxy.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front(), "CONNECT localhost:" + std::to_string(server_->port()) + " HTTP/1.1");
}

TEST_F(LauncherRights, RootThatCannotTellItsPlayerEndsBeforeItDoesAnything) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Case {
    const char* name;
    EnvironmentChanges invoker;
    std::string says;
  };
  const Case cases[] = {
      {"malformed", {{"SUDO_UID", "12ab"}}, "(SUDO_UID \"12ab\")"},
      {"no account", {{"PKEXEC_UID", "3999999"}, {"SUDO_UID", std::nullopt}}, "user id 3999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = root_ / c.name;
    const Exit exit = start(home, {}, c.invoker, SOLVANE_SHIPPED_LAUNCHER)->waitForExit();
    ASSERT_TRUE(exit.ended);
    EXPECT_EQ(exit.code, 1);
    const std::string output = readFile(home / "output.txt");
    EXPECT_TRUE(output.starts_with("Error! The launcher ")) << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(home / "status.log"));
    EXPECT_FALSE(fs::exists(gameFolder(home)));
  }
}

TEST_F(LauncherRights, RootOnItsOwnBehalfStartsNoClientThatRootDoesNotOwnAndSaysWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "root's own start needs root";
  publish("1.0.0");
  serve();
  // Root's own data folder (the test's, root's alone), installed by root.
  const fs::path home = root_ / "home";
  const EnvironmentChanges rootsOwn = {{"SUDO_UID", std::nullopt}, {"PKEXEC_UID", std::nullopt}};
  ASSERT_EQ(start(home, {}, rootsOwn)->waitForExit().code, 0) << readFile(home / "output.txt");
  ASSERT_TRUE(waitForRecord(home / "record"));

  // The client, unchanged in content, now belongs to a user: root no longer starts it.
  const fs::path client = gameFolder(home) / "Solvane.exe";
  ASSERT_EQ(chown(client.c_str(), kNobody, kNobody), 0);
  fs::remove(home / "record");
  fs::remove(home / "status.log");
  const auto launcher = start(home, {}, rootsOwn);
  ASSERT_TRUE(waitForLine(home / "status.log", "cause\tstart: " + client.string() +
                                                   " (error 1: Operation not permitted)"))
      << readFile(home / "status.log") << readFile(home / "output.txt");
  const auto log = lines(home / "status.log");
  EXPECT_TRUE(contains(log, "status\t16\t" + toUtf8(TextTable::MsgLaunchFailed)))
      << readFile(home / "status.log");
  EXPECT_FALSE(contains(log, kStarted));
  EXPECT_FALSE(fs::exists(home / "record"));
}

// The name the launcher once bound in the abstract socket namespace, where
// anyone could take it first.
std::string formerAbstractName(const fs::path& runtime) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : runtime.string())
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char session[17];
  std::snprintf(session, sizeof session, "%016llx", static_cast<unsigned long long>(hash));
  return toUtf8(TextTable::InstanceName) + "." + std::to_string(geteuid()) + "." + session;
}

// A listener that never answers, as a squatter runs it: on `address` (a path,
// or "@name" for the abstract namespace), as nobody when the test is root.
std::unique_ptr<ChildProcess> squat(const std::string& address, const fs::path& output) {
  const std::string script = R"(import socket, sys, time
s = socket.socket(socket.AF_UNIX)
name = sys.argv[1]
s.bind("\0" + name[1:] if name.startswith("@") else name)
s.listen(8)
print("listening", flush=True)
time.sleep(120)
)";
  std::vector<std::string> arguments;
  if (geteuid() == 0) {
    arguments = {"/usr/bin/setpriv"};
    arguments.insert(arguments.end(), kAsNobody.begin(), kAsNobody.end());
  }
  arguments.insert(arguments.end(), {"/usr/bin/python3", "-c", script, address});
  auto squatter = std::make_unique<ChildProcess>(arguments, EnvironmentChanges{}, output);
  EXPECT_TRUE(waitForLine(output, "listening")) << readFile(output);
  return squatter;
}

TEST_F(LauncherRights, ATakenSocketNameDoesNotStopTheLauncher) {
  publish("1.0.0");
  serve();
  // Someone else holds the former abstract name of this session.
  const auto abstract = squat("@" + formerAbstractName(runtimeFolder()), root_ / "abstract.txt");
  const fs::path home = root_ / "home";
  ASSERT_EQ(start(home)->waitForExit().code, 0) << readFile(home / "output.txt");
  EXPECT_TRUE(contains(lines(home / "status.log"), kStarted)) << readFile(home / "status.log");

  // A runtime folder anyone may write, with a socket planted at the name: the
  // launcher keeps to a folder of its own instead.
  const fs::path shared = root_ / "shared-run";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all);
  const auto planted = squat((shared / (toUtf8(TextTable::InstanceName) + ".socket")).string(),
                             root_ / "planted.txt");
  const fs::path second = root_ / "second";
  ASSERT_EQ(start(second, {}, {{"XDG_RUNTIME_DIR", shared.string()}})->waitForExit().code, 0)
      << readFile(second / "output.txt");
  EXPECT_TRUE(contains(lines(second / "status.log"), kStarted)) << readFile(second / "status.log");
}

}  // namespace
}  // namespace solvane::test
