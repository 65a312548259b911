// Giving up root's rights at start-up, run in a child process each time (the
// change is for good): which user and groups remain, whether root can come
// back, and what is left of the environment.

#include "platform/privileges.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "support/test_support.h"

// Checks what a process's ids, groups and environment look like after giveUpElevatedRights. Each
// test sets variables in its own environment, and afterStart forks a child that inherits them,
// makes the call and writes what it then sees to a text file, which the parent parses into an
// AfterStart. The child's writes and the parent's reads follow the same line order, so the two
// halves must change together. Tests that need root skip themselves without it; the ordinary start
// runs either way.
extern char** environ;

namespace solvane::platform {
namespace {

using test::ScopedEnv;

// Filled by afterStart from the child's report. A false rootRegained proves something only if euid
// is not 0, since a child that is still root never tries.
struct AfterStart {
  RightsChange change = RightsChange::Failed;
  std::string message;
  uid_t ruid = 0, euid = 0, suid = 0;
  gid_t rgid = 0, egid = 0, sgid = 0;
  std::string groups;  // blank-separated, as `id -G` writes them
  bool rootRegained = false;
  std::map<std::string, std::string> environment;
};

// What giveUpElevatedRights leaves in a child that starts with the test's
// environment (and, with `asUser`, the given user's ids as a plain start).
AfterStart afterStart(std::optional<uid_t> asUser = std::nullopt) {
  test::TempDir dir;
  // The child may be another user by the time it writes its report, so the folder must be open to
  // others than its creator.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const std::string report = (dir / "report").string();
  const pid_t child = fork();
  if (child == 0) {
    // The order matters: setgroups and setgid need root's rights, which setuid gives away, so
    // setuid comes last. Exit code 3 makes the parent's status check fail.
    if (asUser && (setgroups(0, nullptr) != 0 || setgid(*asUser) != 0 || setuid(*asUser) != 0)) {
      _exit(3);
    }
    const RightsOutcome outcome = giveUpElevatedRights();
    std::ostringstream out;
    // The saved ids are read along with the real and effective ones, because a saved id of 0 would
    // let the process take root back.
    uid_t r, e, s;
    gid_t gr, ge, gs;
    getresuid(&r, &e, &s);
    getresgid(&gr, &ge, &gs);
    // The message gets one line, so a raw line break in it would shift what the parent reads after
    // it.
    out << static_cast<int>(outcome.change) << '\n' << outcome.message << '\n';
    out << r << ' ' << e << ' ' << s << ' ' << gr << ' ' << ge << ' ' << gs << '\n';
    gid_t groups[256];
    const int count = getgroups(256, groups);
    for (int i = 0; i < count; ++i) out << (i ? " " : "") << groups[i];
    // Tried only after the ids and groups are recorded, as a success would change them. A child
    // still running as root writes "kept" without trying.
    out << '\n' << (e != 0 && setuid(0) == 0 ? "regained" : "kept") << '\n';
    // The environment comes last because its number of lines is open: the parent reads it to the
    // end of the report.
    for (char** entry = environ; *entry != nullptr; ++entry) out << *entry << '\n';
    // Root's rights are gone: the report goes to a file anyone may write.
    test::writeFile(report, out.str());
    // _exit skips destructors and exit handlers, so the child neither removes the folder the
    // parent still reads from nor runs on into the remaining tests.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions returning
  // void.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::istringstream in(test::readFile(report));
  AfterStart after;
  std::string line;
  int change = 0;
  in >> change;
  after.change = static_cast<RightsChange>(change);
  // Takes the rest of the number's line; without it the message would be read as empty. The same
  // holds after the six ids below.
  std::getline(in, line);
  std::getline(in, after.message);
  in >> after.ruid >> after.euid >> after.suid >> after.rgid >> after.egid >> after.sgid;
  std::getline(in, line);
  std::getline(in, after.groups);
  std::getline(in, line);
  after.rootRegained = line == "regained";
  while (std::getline(in, line)) {
    // Only the first equals sign separates: "DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/someone/bus"
    // gives the value "unix:path=/tmp/someone/bus". A line without one is dropped.
    const auto equals = line.find('=');
    if (equals != std::string::npos)
      after.environment[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return after;
}

// A session as sudo -E or su would pass it on: the display, the language,
// and what a user could steer root with.
struct SteeringSession {
  ScopedEnv display{"DISPLAY", ":7"};
  ScopedEnv language{"LC_ALL", "C.UTF-8"};
  ScopedEnv log{"SOLVANE_STATUS_LOG", "/tmp/status.log"};
  ScopedEnv platform{"QT_QPA_PLATFORM", "offscreen"};
  ScopedEnv plugins{"QT_PLUGIN_PATH", "/tmp/plugins"};
  ScopedEnv generic{"QT_QPA_GENERIC_PLUGINS", "marker"};
  ScopedEnv platformPlugins{"QT_QPA_PLATFORM_PLUGIN_PATH", "/tmp/plugins"};
  ScopedEnv preload{"LD_PRELOAD", "/tmp/preload.so"};
  ScopedEnv libraries{"LD_LIBRARY_PATH", "/tmp"};
  ScopedEnv gconv{"GCONV_PATH", "/tmp/gconv"};
  ScopedEnv gio{"GIO_EXTRA_MODULES", "/tmp/gio"};
  ScopedEnv gtk{"GTK_MODULES", "marker"};
  ScopedEnv home{"HOME", "/tmp/someone"};
  ScopedEnv user{"USER", "someone"};
  ScopedEnv path{"PATH", "/tmp/bin:/usr/bin"};
  ScopedEnv data{"XDG_DATA_HOME", "/tmp/someone/data"};
  ScopedEnv config{"XDG_CONFIG_HOME", "/tmp/someone/config"};
  ScopedEnv dataDirs{"XDG_DATA_DIRS", "/tmp/someone/share"};
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/someone/bus"};
};

// Names that must be absent after a start as root, whether it becomes a user or stays root. An
// ordinary start keeps them, as the last test checks with QT_PLUGIN_PATH.
const char* const kCodeLoaders[] = {"QT_PLUGIN_PATH",
                                    "QT_QPA_GENERIC_PLUGINS",
                                    "QT_QPA_PLATFORM_PLUGIN_PATH",
                                    "LD_PRELOAD",
                                    "LD_LIBRARY_PATH",
                                    "GCONV_PATH",
                                    "GIO_EXTRA_MODULES",
                                    "GTK_MODULES",
                                    "XDG_DATA_DIRS"};

// Holds for both outcomes of a start as root. HOME, USER and PATH must differ from what
// SteeringSession set: the first two come from the account, PATH is a fixed list without /tmp/bin.
// A missing name makes at() throw, which fails the test too.
void expectDesktopSessionOnly(const AfterStart& after, const passwd& account) {
  for (const char* name : kCodeLoaders) EXPECT_FALSE(after.environment.contains(name)) << name;
  EXPECT_EQ(after.environment.at("DISPLAY"), ":7");
  EXPECT_EQ(after.environment.at("LC_ALL"), "C.UTF-8");
  EXPECT_EQ(after.environment.at("QT_QPA_PLATFORM"), "offscreen");
  EXPECT_EQ(after.environment.at("SOLVANE_STATUS_LOG"), "/tmp/status.log");
  EXPECT_EQ(after.environment.at("HOME"), account.pw_dir);
  EXPECT_EQ(after.environment.at("USER"), account.pw_name);
  EXPECT_EQ(after.environment.at("LOGNAME"), account.pw_name);
  EXPECT_EQ(after.environment.at("SHELL"), account.pw_shell);
  EXPECT_EQ(after.environment.at("PATH"), "/usr/local/bin:/usr/bin:/bin");
}

// The copy is shallow: its strings still lie in getpwnam's static storage, so use them before the
// next account lookup in this process. Lookups in a forked child do not touch them.
passwd account(const char* name) {
  const passwd* entry = getpwnam(name);
  if (entry == nullptr) throw std::runtime_error(std::string("no account ") + name);
  return *entry;
}

TEST(Privileges, RootStartedForAUserBecomesThatUserForGoodWithADesktopEnvironmentOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change user";
  const passwd nobody = account("nobody");
  // `id -G` ends its output with a line break, hence the one added in the comparison below. The
  // lists are compared as text, so their order counts as well.
  const std::string expectedGroups = test::commandOutput("id -G nobody");
  struct Case {
    const char* name;
    std::optional<std::string> sudoUid, sudoGid, pkexecUid;
  };
  const Case cases[] = {
      // The group comes from the account, never from the environment.
      {"sudo", std::to_string(nobody.pw_uid), "0", std::nullopt},
      {"pkexec", std::nullopt, std::nullopt, std::to_string(nobody.pw_uid)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SteeringSession session;
    ScopedEnv sudoUid("SUDO_UID", c.sudoUid);
    ScopedEnv sudoGid("SUDO_GID", c.sudoGid);
    ScopedEnv pkexecUid("PKEXEC_UID", c.pkexecUid);
    const AfterStart after = afterStart();
    ASSERT_EQ(after.change, RightsChange::BecameUser) << after.message;
    for (uid_t id : {after.ruid, after.euid, after.suid}) EXPECT_EQ(id, nobody.pw_uid);
    for (gid_t id : {after.rgid, after.egid, after.sgid}) EXPECT_EQ(id, nobody.pw_gid);
    EXPECT_EQ(after.groups + "\n", expectedGroups);
    EXPECT_FALSE(after.rootRegained);
    expectDesktopSessionOnly(after, nobody);
    // The user's own folders are theirs to name once the launcher is them.
    EXPECT_EQ(after.environment.at("XDG_DATA_HOME"), "/tmp/someone/data");
    EXPECT_EQ(after.environment.at("XDG_CONFIG_HOME"), "/tmp/someone/config");
    EXPECT_EQ(after.environment.at("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/tmp/someone/bus");
  }
}

TEST(Privileges, RootOnItsOwnBehalfKeepsRootButOnlyRootsHomeAndADesktopEnvironment) {
  if (geteuid() != 0) GTEST_SKIP() << "root's own start needs root";
  SteeringSession session;
  ScopedEnv sudoUid("SUDO_UID", std::nullopt);
  ScopedEnv pkexecUid("PKEXEC_UID", std::nullopt);
  const AfterStart after = afterStart();
  ASSERT_EQ(after.change, RightsChange::StayedRoot) << after.message;
  EXPECT_EQ(after.euid, 0u);
  expectDesktopSessionOnly(after, account("root"));
  // The user's configuration is no root's; the data folder's name stays, to
  // be checked where it is used.
  EXPECT_FALSE(after.environment.contains("XDG_CONFIG_HOME"));
  EXPECT_FALSE(after.environment.contains("DBUS_SESSION_BUS_ADDRESS"));
  EXPECT_EQ(after.environment.at("XDG_DATA_HOME"), "/tmp/someone/data");
}

TEST(Privileges, RootThatCannotTellItsUserEndsAndChangesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Case {
    const char* name;
    std::optional<std::string> sudoUid, pkexecUid;
    std::string says;
  };
  // 4294967295 is 2^32 - 1, which as a 32-bit uid_t equals -1, the value setresuid takes as "leave
  // this id alone". 3999999 is a well-formed number and fails only at the account lookup, so that
  // case relies on the system having no such account.
  const Case cases[] = {
      {"malformed sudo user", "12ab", std::nullopt, "SUDO_UID \"12ab\""},
      {"id -1", "4294967295", std::nullopt, "SUDO_UID \"4294967295\""},
      // The message shows the text escaped: it cannot add a line.
      {"a line break in the user", "12\nError! forged", std::nullopt,
       "SUDO_UID \"12\\nError! forged\""},
      {"pkexec user without account", std::nullopt, "3999999", "user id 3999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv sudoUid("SUDO_UID", c.sudoUid);
    ScopedEnv pkexecUid("PKEXEC_UID", c.pkexecUid);
    ScopedEnv plugins("QT_PLUGIN_PATH", "/tmp/plugins");
    const AfterStart after = afterStart();
    EXPECT_EQ(after.change, RightsChange::Failed);
    EXPECT_NE(after.message.find(c.says), std::string::npos) << after.message;
    EXPECT_EQ(after.euid, 0u) << "nothing was changed: the caller ends";
  }
}

TEST(Privileges, AnOrdinaryStartChangesNothing) {
  // As root, the child first becomes nobody the way an ordinary start would be.
  const std::optional<uid_t> asUser =
      geteuid() == 0 ? std::optional<uid_t>(account("nobody").pw_uid) : std::nullopt;
  SteeringSession session;
  // Set to show that the variable counts only for a process that is root: here it names user 0,
  // yet the result must be Unchanged.
  ScopedEnv sudoUid("SUDO_UID", "0");
  const AfterStart after = afterStart(asUser);
  EXPECT_EQ(after.change, RightsChange::Unchanged);
  // Run as root, the child must still be nobody; otherwise it must have the test's own user id.
  EXPECT_EQ(after.euid, asUser.value_or(geteuid()));
  EXPECT_EQ(after.environment.at("QT_PLUGIN_PATH"), "/tmp/plugins");
  EXPECT_EQ(after.environment.at("HOME"), "/tmp/someone");
  EXPECT_EQ(after.environment.at("PATH"), "/tmp/bin:/usr/bin");
}

}  // namespace
}  // namespace solvane::platform
