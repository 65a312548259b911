#include "game/game_start.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/last_error.h"
#include "platform/text_conversion.h"
#include "support/recording_program.h"
#include "support/test_support.h"

namespace solvane {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// No elevation variables unless a test sets them.
struct PlainLaunch {
  // Kept unset for the life of the object. If the tests themselves run under sudo, SUDO_UID would
  // otherwise make the start switch to that user, and the expected uid and gid would be wrong.
  ScopedEnv sudoUid{"SUDO_UID", std::nullopt};
  ScopedEnv sudoGid{"SUDO_GID", std::nullopt};
  ScopedEnv pkexecUid{"PKEXEC_UID", std::nullopt};
};

// True only if waitpid fails with ECHILD, that is, if this process has no child at all. A running
// child gives 0 and an ended but unreaped one gives its pid, so both count as left over. WNOHANG
// keeps a running child from blocking the test.
bool leftNoChild() {
  errno = 0;
  return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Copies the entry out of storage that a later lookup may overwrite. The strings inside it still
// point into that storage, so callers keep to the numeric ids.
passwd nobody() {
  const passwd* entry = getpwnam("nobody");
  if (!entry) throw std::runtime_error("no user nobody");
  return *entry;
}

TEST(GameStart, StartsTheGameFromItsFolderWithTheSingleArgumentAndLeavesNoChild) {
  PlainLaunch plain;
  TempDir dir;
  // The blank and the non-ASCII letter show that the folder's path arrives unsplit and unchanged.
  const fs::path game = dir / fs::path(u8"game folder ü");
  test::writeRecordingProgram(game / "Solvane.exe");
  ScopedEnv record(test::kRecordFileVariable, (dir / "record").string());
  // Keeps the program waiting for record.go, so that leftNoChild below meets a game still running,
  // not one that has already ended.
  ScopedEnv hold(test::kRecordHoldVariable, "1");

  ASSERT_TRUE(startGameAsUser(solvane::test::heldFolder(game))) << platform::savedError();
  // The game still runs, held, yet is no child of the launcher.
  EXPECT_TRUE(leftNoChild());
  // Releases the program, so it has to come after the check for children and before the wait for
  // the record.
  test::writeFile(dir / "record.go", "");
  const auto started = test::waitForRecord(dir / "record");
  ASSERT_TRUE(started);
  EXPECT_TRUE(started->released) << "the start waited for the game";
  EXPECT_EQ(started->arguments, std::vector<std::string>{"-"});
  EXPECT_EQ(started->workingDirectory, game.string());
  EXPECT_EQ(started->uid, geteuid());
  EXPECT_EQ(started->gid, getegid());
  // The game stays in the caller's session, unlike a program started with shellExecuteIn.
  EXPECT_EQ(started->session, getsid(0));
  EXPECT_NE(fs::status(game / "Solvane.exe").permissions() & fs::perms::owner_exec,
            fs::perms::none);
}

TEST(GameStart, GivesTheRunRightToWhoeverMayReadTheGameButNeverThroughALink) {
  PlainLaunch plain;
  TempDir dir;
  const fs::path game = dir / "game";
  test::writeRecordingProgram(game / "Solvane.exe");
  // Mode 0644: nobody may run the file yet. Owner, group and others can all read it, so each gains
  // the run right and 0755 is expected.
  fs::permissions(game / "Solvane.exe", fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read | fs::perms::others_read);
  ScopedEnv record(test::kRecordFileVariable, (dir / "record").string());
  ASSERT_TRUE(startGameAsUser(solvane::test::heldFolder(game))) << platform::savedError();
  ASSERT_TRUE(test::waitForRecord(dir / "record"));
  EXPECT_EQ(fs::status(game / "Solvane.exe").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);

  // A link planted in the executable's place lends its target no new mode.
  const fs::path outside = dir / "outside";
  test::writeFile(outside, "#!/bin/sh\n");
  // Mode 0600. If the start followed the link, the owner's read right would bring a run right and
  // the mode would become 0700.
  fs::permissions(outside, fs::perms::owner_read | fs::perms::owner_write);
  fs::remove(game / "Solvane.exe");
  fs::create_symlink(outside, game / "Solvane.exe");
  EXPECT_FALSE(startGameAsUser(solvane::test::heldFolder(game)));
  EXPECT_EQ(fs::status(outside).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Nor does a second name of an outside file.
  fs::remove(game / "Solvane.exe");
  // A hard link is an ordinary file, not a symbolic link, and shares its mode with `outside`, so a
  // run right lent under this name would show there too.
  fs::create_hard_link(outside, game / "Solvane.exe");
  EXPECT_FALSE(startGameAsUser(solvane::test::heldFolder(game)));
  EXPECT_EQ(fs::status(outside).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(GameStart, AFailedStartLeavesNoChild) {
  PlainLaunch plain;
  TempDir game;
  // The file exists but cannot be executed, so both ways of starting fail at running it, not at
  // finding it.
  test::writeFile(game / "Solvane.exe", "plain text\n");
  EXPECT_FALSE(startGameAsUser(solvane::test::heldFolder(game.path())));
  EXPECT_TRUE(leftNoChild());
  EXPECT_FALSE(shellExecuteIn(game.wide(), L"Solvane.exe", L"-ignoreinstances"));
  EXPECT_TRUE(leftNoChild());
}

TEST(GameStart, RootStartedThroughSudoOrPkexecRunsTheGameAsTheInvokingUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change user";
  const passwd user = nobody();
  const std::string uid = std::to_string(user.pw_uid);
  // The output ends in a newline, which is why one is added to the recorded groups before
  // comparing.
  const std::string expectedGroups = test::commandOutput("id -G nobody");
  struct Case {
    const char* name;
    std::optional<std::string> sudoUid, sudoGid, pkexecUid;
  };
  const Case cases[] = {
      // The group comes from the account, never from the environment.
      {"sudo", uid, "0", std::nullopt},
      {"pkexec", std::nullopt, std::nullopt, uid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv sudoUid("SUDO_UID", c.sudoUid);
    ScopedEnv sudoGid("SUDO_GID", c.sudoGid);
    ScopedEnv pkexecUid("PKEXEC_UID", c.pkexecUid);
    TempDir dir;
    // The player's own game folder, which the player can write.
    const fs::path game = dir / "game";
    test::writeRecordingProgram(game / "Solvane.exe");
    const platform::HeldRoot root = solvane::test::heldFolder(game);
    ASSERT_EQ(test::runCommand("chown -R nobody:nogroup " + test::shellQuote(game.string())), 0);
    // The record goes into the folder handed to nobody, because the program writes it with that
    // user's rights.
    ScopedEnv record(test::kRecordFileVariable, (game / "record").string());

    ASSERT_TRUE(startGameAsUser(root)) << platform::savedError();
    const auto started = test::waitForRecord(game / "record");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->uid, user.pw_uid);
    // In the sudo case SUDO_GID is 0, so a group taken from the environment would show up here as
    // root's.
    EXPECT_EQ(started->gid, user.pw_gid);
    EXPECT_EQ(started->groups + "\n", expectedGroups);
    EXPECT_EQ(started->arguments, std::vector<std::string>{"-"});
  }
}

TEST(GameStart, RootNeverFallsBackToStartingTheGameAsRootForAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change user";
  const std::string nobodyUid = std::to_string(nobody().pw_uid);
  struct Case {
    const char* name;
    std::optional<std::string> sudoUid, pkexecUid;
    int error;
  };
  // The first case names a real account that lacks access. The others name none: "12ab" must not
  // pass as uid 12, and 3999999 is a well-formed number without an account.
  const Case cases[] = {
      // Only the owner (root) may enter the game folder; the player may not.
      {"player cannot reach the file", nobodyUid, std::nullopt, EACCES},
      {"malformed sudo user", "12ab", std::nullopt, EINVAL},
      {"pkexec user without account", std::nullopt, "3999999", EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv sudoUid("SUDO_UID", c.sudoUid);
    ScopedEnv sudoGid("SUDO_GID", std::nullopt);
    ScopedEnv pkexecUid("PKEXEC_UID", c.pkexecUid);
    TempDir game;
    test::writeRecordingProgram(game / "Solvane.exe");
    // Mode 0700 shuts nobody out of root's folder, which gives EACCES in the first case.
    fs::permissions(game.path(), fs::perms::owner_all);
    ScopedEnv record(test::kRecordFileVariable, (game / "record").string());
    // Cleared so that a code left by an earlier case cannot pass for this one's.
    platform::saveError(0);
    EXPECT_FALSE(startGameAsUser(solvane::test::heldFolder(game.path())));
    EXPECT_EQ(platform::savedError(), c.error);
    // Root could have entered the folder and written the record, so a fallback to root would leave
    // one here.
    EXPECT_FALSE(fs::exists(game / "record"));
  }
}

TEST(GameStart, RootOnItsOwnBehalfStartsOnlyAClientThatRootAloneControls) {
  if (geteuid() != 0) GTEST_SKIP() << "root's own start needs root";
  struct Case {
    const char* name;
    std::function<void(const fs::path& game)> prepare;
    int error;
  };
  // ASSERT_EQ returns from the lambda alone: a failed chown marks the test as failed, but the case
  // still runs on.
  const auto chownNobody = [](const fs::path& path) {
    ASSERT_EQ(chown(path.c_str(), nobody().pw_uid, nobody().pw_gid), 0);
  };
  const Case cases[] = {
      {"a user's program", [&](const fs::path& game) { chownNobody(game / "Solvane.exe"); }, EPERM},
      {"others may write the program",
       [](const fs::path& game) { chmod((game / "Solvane.exe").c_str(), 0666); }, EPERM},
      {"a user's game folder", [&](const fs::path& game) { chownNobody(game); }, EPERM},
      {"a user's folder on the way", [&](const fs::path& game) { chownNobody(game.parent_path()); },
       EPERM},
      {"a group may write a folder on the way",
       [](const fs::path& game) { chmod(game.parent_path().c_str(), 0775); }, EPERM},
      // The game folder's hold already refuses the link.
      {"the game folder through a user's link",
       [&](const fs::path& game) {
         fs::rename(game, game.parent_path() / "real");
         fs::create_directory_symlink(game.parent_path() / "real", game);
       },
       EPERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlainLaunch plain;
    TempDir dir;
    // Two levels deep, so that a case can spoil the parent folder "home" while the record stays
    // outside it.
    const fs::path game = dir / "home" / "game";
    test::writeRecordingProgram(game / "Solvane.exe");
    c.prepare(game);
    // Read after prepare, since one case sets the program to 0666; a run right lent there would
    // turn it into 0777.
    const auto modeBefore = fs::status(game / "Solvane.exe").permissions();
    ScopedEnv record(test::kRecordFileVariable, (dir / "record").string());
    platform::saveError(0);
    EXPECT_FALSE(startGameAsUser(test::heldFolder(game, false)));
    EXPECT_EQ(platform::savedError(), c.error);
    EXPECT_FALSE(fs::exists(dir / "record"));
    EXPECT_EQ(fs::status(game / "Solvane.exe").permissions(), modeBefore) << "no run right lent";
  }
}

TEST(ShellExecute, StartsTheFileInItsFolderWithBlankSeparatedParametersInItsOwnSession) {
  // The restarted launcher keeps the launcher's rights, whoever invoked it.
  ScopedEnv sudoUid("SUDO_UID", std::to_string(nobody().pw_uid));
  TempDir dir;
  const fs::path folder = dir / "launcher folder";
  test::writeRecordingProgram(folder / "Solvane.exe");
  ScopedEnv record(test::kRecordFileVariable, (dir / "record").string());

  // Two blanks and a tab stand between the parameters. A run of blanks counts as one separator, so
  // three arguments arrive and none is empty.
  ASSERT_TRUE(shellExecuteIn(folder.wstring(), L"Solvane.exe", L"-ignoreinstances  two\tthree"))
      << platform::savedError();
  EXPECT_TRUE(leftNoChild());
  const auto started = test::waitForRecord(dir / "record");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->arguments, (std::vector<std::string>{"-ignoreinstances", "two", "three"}));
  EXPECT_EQ(started->workingDirectory, folder.string());
  EXPECT_EQ(started->uid, geteuid());
  EXPECT_NE(started->session, getsid(0));
}

}  // namespace
}  // namespace solvane
