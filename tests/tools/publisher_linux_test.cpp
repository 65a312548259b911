// The publisher's command where Linux sets the stage: the new private key's
// file mode, and game folders holding what Windows cannot (names with
// control characters or reserved by Windows, a pipe, symbolic links).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "publisher_fixture.h"
#include "support/test_support.h"

namespace solvane::test {
namespace {

TEST_F(Publisher, TheNewPrivateKeyIsReadableByItsOwnerAlone) {
  const Outcome made = publish("keygen " + q(privateKey) + " " + q(publicKey));
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // The mask drops special bits such as setuid; what remains must be exactly 0600, so a single
  // group or other bit fails the test.
  EXPECT_EQ(fs::status(privateKey).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// One release that must be refused: `prepare` fills an empty game folder, `extraArguments` ends
// the command line, and `mentioned` must turn up in the error output, which ties the refusal to
// the intended cause.
struct RefusalCase {
  const char* name;
  std::function<void(const fs::path& game)> prepare;
  std::string extraArguments;
  std::string version;
  std::string mentioned;  // a piece of the error message
};

// The cases share one key pair and one output folder but not their game folders. A case that
// leaves something under `patch` therefore fails itself and also the cases after it.
TEST_F(Publisher, RefusesWhatTheFormatCannotCarryAndLeavesNoRelease) {
  ASSERT_EQ(publish("keygen " + q(privateKey) + " " + q(publicKey)).exitCode, 0);
  // The returned function runs long after this call has ended, so it holds its own copy of the
  // name. A name may contain a slash, as "dir\r/b.pak" does, to put the trouble in a folder name.
  const auto file = [](std::string name) {
    return [name](const fs::path& game) { writeFile(game / name, "x"); };
  };
  // For refusals that need two names together: "a" and "a.gz" are each harmless alone, but the
  // second is a name the launcher needs while it installs the first.
  const auto files = [](std::vector<std::string> names) {
    return [names](const fs::path& game) {
      for (const std::string& name : names) writeFile(game / name, "x");
    };
  };
  // Version 1.0.2 is a good one, so the cases that use it fail for their files or launcher
  // options. The prune test shows it packed as 268435458, which is 2^28 + 2; by the same packing
  // 8.0.0 gives 8 * 2^28 = 2^31, one more than a signed 32-bit number holds.
  std::vector<RefusalCase> cases = {
      {"tab in a name", file("a\tb.pak"), "", "1.0.2", "a\tb.pak"},
      {"line feed in a name", file("a\nb.pak"), "", "1.0.2", "a\nb.pak"},
      {"carriage return in a name", file("dir\r/b.pak"), "", "1.0.2", "dir\r"},
      {"name not UTF-8", file("caf\xe9.pak"), "", "1.0.2", "caf\xe9.pak"},
      {"backslash in a name", file("a\\b.pak"), "", "1.0.2", "a\\b.pak"},
      {"archive name taken", files({"a", "a.gz"}), "", "1.0.2", "a.gz"},
      {"unpack name taken", files({"a", "a.part"}), "", "1.0.2", "a.part"},
      {"not a plain file",
       [](const fs::path& game) { ASSERT_EQ(mkfifo((game / "pipe").c_str(), 0644), 0); }, "",
       "1.0.2", "pipe"},
      {"control character in a name", file("a\x01z.pak"), "", "1.0.2", "control character"},
      // Installed over every player's state files.
      {"launcher.ini at the top", file("launcher.ini"), "", "1.0.2",
       "launcher.ini: the launcher keeps"},
      {"unins.ini in another case", file("UNINS.INI"), "", "1.0.2",
       "UNINS.INI: the launcher keeps"},
      {"launcher backup name", file("old_launcher.bak"), "", "1.0.2",
       "old_launcher.bak: the launcher keeps"},
      {"launcher download name as a folder", files({"latest_launcher.download/x"}), "", "1.0.2",
       "latest_launcher.download: the launcher keeps"},
      // Every later update of `a` would fail, or fail with a file-system error.
      {"unpack name taken by a folder", files({"a", "a.part/x"}), "", "1.0.2",
       "a.part: the launcher writes this name while it installs a"},
      {"archive name taken by a folder", files({"d/a", "d/a.gz/x"}), "", "1.0.2",
       "a.gz: the launcher writes this name while it installs d/a"},
      {"archive name taken in another case", files({"a", "A.GZ"}), "", "1.0.2",
       "A.GZ: the launcher writes"},
      {"folders differing in case", files({"Data/x", "data/y"}), "", "1.0.2",
       "only in letter case"},
      {"non-ASCII names differing in case", files({"\xc3\x84.pak", "\xc3\xa4.pak"}), "", "1.0.2",
       "only in letter case"},
      {"symbolic link to a file",
       [](const fs::path& g) {
         // The link's target is relative to the link and exists, so the refusal is for being a
         // link and not for leading nowhere.
         writeFile(g / "a.pak", "1");
         fs::create_symlink("a.pak", g / "b.pak");
       },
       "", "1.0.2", "b.pak: a symbolic link"},
      {"symbolic link to a folder",
       [](const fs::path& g) {
         // The same for a folder: following the link would find a readable file, and the release
         // must be refused all the same.
         writeFile(g / "d" / "a.pak", "1");
         fs::create_directory_symlink("d", g / "e");
       },
       "", "1.0.2", "e: a symbolic link"},
      {"version zero", file("a.pak"), "", "0.0.0", "game version"},
      {"negative packed version", file("a.pak"), "", "8.0.0", "game version"},
      {"version text", file("a.pak"), "", "abc", "abc"},
      {"launcher without its version", file("a.pak"), "--launcher " + q(privateKey), "1.0.2",
       "--launcher-version"},
      {"launcher version zero", file("a.pak"),
       "--launcher " + q(privateKey) + " --launcher-version 0", "1.0.2", "launcher version"},
  };
  // Names Windows cannot hold, or holds under another name.
  for (const std::string name :
       {"CON", "aux.txt", "NUL", "nul.tar.gz", "PRN", "COM1", "com9.log", "LPT1", "LPT9",
        "trailing.", "trailing ", "a:b", "a<b", "a>b", "a\"b", "a|b", "a?b", "a*b"}) {
    // The message must quote the name, which keeps a trailing dot or blank visible.
    cases.push_back({"Windows name", file(name), "", "1.0.2",
                     "\"" + name + "\" is not a name Windows can hold"});
    // The same name again in the middle of a path, above a harmless file, so that checking the
    // last part of a path alone would not pass.
    cases.push_back({"Windows name of a folder",
                     [name](const fs::path& g) { writeFile(g / "data" / name / "x.pak", "x"); }, "",
                     "1.0.2", "\"" + name + "\" is not a name Windows can hold"});
  }
  for (const RefusalCase& c : cases) {
    // A fresh folder for each case, or the bad names of one case would cause the refusal of the
    // next.
    TempDir source;
    fs::create_directories(source / "game");
    c.prepare(source / "game");
    // When `extraArguments` is empty the line ends in a blank, which shellWords() drops without
    // making an empty argument.
    const Outcome refused =
        publish(releaseArguments(source / "game", c.version) + " " + c.extraArguments);
    // Any failing exit code will do here, since bad options and bad files both occur in the table.
    EXPECT_NE(refused.exitCode, 0) << c.name;
    EXPECT_NE(refused.err.find(c.mentioned), std::string::npos) << c.name << ": " << refused.err;
    // Nothing of a release may be left behind.
    EXPECT_TRUE(!fs::exists(site / "patch") || fs::is_empty(site / "patch")) << c.name;
  }
}

}  // namespace
}  // namespace solvane::test

namespace solvane::test {
namespace {

// The launcher of this build carries both development keys where the tool
// finds them; a key it lacks is refused.
TEST_F(Publisher, TheBuiltLauncherCarriesTheKeysItWasBuiltWith) {
#ifndef SOLVANE_SHIPPED_LAUNCHER
  GTEST_SKIP() << "this build has no launcher";
#else
  // Without the development private key there is nothing to sign with that matches the launcher's
  // keys.
  if (requiredEnv("SOLVANE_DEV_PRIVATE_KEY").empty()) GTEST_SKIP() << "an outside public key";
  writeFile(work / "game" / "a.pak", "a");
  // The platform must be named, because the default one expects a Windows program.
  const std::string launcher = std::string(" --launcher ") + q(SOLVANE_SHIPPED_LAUNCHER) +
                               " --launcher-version 1.16 --platform linux";
  for (const char* key : {"SOLVANE_DEV_PRIVATE_KEY", "SOLVANE_DEV_NEXT_PRIVATE_KEY"}) {
    SCOPED_TRACE(key);
    // Both rounds release version 1.0.2, so the second must not meet the files of the first.
    fs::remove_all(site);
    const Outcome released =
        publish("release --game " + q(work / "game") + " --version 1.0.2 --key " +
                q(requiredEnv(key)) + " --out " + q(site) + launcher);
    EXPECT_EQ(released.exitCode, 0) << released.err;
  }
  fs::remove_all(site);
  // A key pair made just now cannot be among those the launcher was built with, while everything
  // else about the release stays as it was in the accepted rounds.
  ASSERT_EQ(publish("keygen " + q(privateKey) + " " + q(publicKey)).exitCode, 0);
  const Outcome foreign = publish(releaseArguments(work / "game", "1.0.2") + launcher);
  EXPECT_EQ(foreign.exitCode, 1);
  EXPECT_NE(foreign.err.find("does not carry the public key of the signing key"), std::string::npos)
      << foreign.err;
  // Not the Windows program the default platform asks for.
  fs::remove_all(site);
  // Signed with a development key again, so the key check has no cause to refuse; the missing
  // --platform is the one difference from the accepted release.
  const Outcome windows =
      publish("release --game " + q(work / "game") + " --version 1.0.2 --key " +
              q(requiredEnv("SOLVANE_DEV_PRIVATE_KEY")) + " --out " + q(site) + " --launcher " +
              q(SOLVANE_SHIPPED_LAUNCHER) + " --launcher-version 1.16");
  EXPECT_NE(windows.err.find("not a Windows executable"), std::string::npos) << windows.err;
#endif
}

}  // namespace
}  // namespace solvane::test
