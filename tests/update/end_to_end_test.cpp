// Whole worker runs against nginx serving releases built by the publisher's code.

#include <gtest/gtest.h>

#include "core/text_table.h"
#include "update_fixture.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;

TEST(EndToEnd, InstallsFromNothingThenRepairsDamageInOneRun) {
  TempDir site;
  const GameFiles published = sampleGame();
  publish(site.path(), published, kVersion102);
  NginxServer server(site.path());

  WorkerRun fresh;
  fresh.run(server);
  EXPECT_EQ(fresh.task.state, UpdateState::GameUpdated);
  EXPECT_EQ(fresh.task.statusText(), TextTable::MsgGameUpdated);
  EXPECT_EQ(fresh.task.versionText(), L"Version: v1.0.2/v1.0.2");
  EXPECT_EQ(gameDifference(readGame(fresh.gameFolder()), published), "");
  EXPECT_EQ(fresh.installedGameVersion(), kVersion102);
  EXPECT_EQ(fresh.task.filesDone, static_cast<int>(published.size()));
  // Every archive byte arrived through the progress counters.
  EXPECT_EQ(fresh.task.bytesDone, fresh.task.bytesTotal);
  // The final text stays up for one pause before the code changes.
  ASSERT_EQ(fresh.pauses.size(), 1u);
  EXPECT_EQ(fresh.pauses[0].state, UpdateState::Downloading);
  EXPECT_EQ(fresh.pauses[0].status, TextTable::MsgGameUpdated);
  EXPECT_NE(fs::status(fresh.gameFolder() / "Solvane.exe").permissions() & fs::perms::owner_exec,
            fs::perms::none);

  // Damage: one file changed, one cut short, one deleted, one extra file added.
  const fs::path folder = fresh.gameFolder();
  writeFile(folder / "Solvane.exe", "game client build 666");
  fs::resize_file(folder / "data/maps/first map.pak", 1000);
  fs::remove(folder / "empty.txt");
  writeFile(folder / "data/notes.txt", "the player's own file");

  fresh.task.repair = true;
  fresh.pauses.clear();
  fresh.run(server);
  EXPECT_EQ(fresh.task.state, UpdateState::GameUpdated);
  GameFiles expected = published;
  expected["data/notes.txt"] = "the player's own file";
  EXPECT_EQ(gameDifference(readGame(folder), expected), "");
  EXPECT_EQ(fresh.task.filesTotal, 3);
  EXPECT_EQ(fresh.task.filesDone, 3);
}

// The publisher's command, given nothing but non-ASCII paths, makes a release
// that it verifies and that the launcher installs.
TEST(EndToEnd, ReleaseMadeByTheCommandWithNonAsciiPathsVerifiesAndInstalls) {
  TempDir work;
  const fs::path root = work / utf8Path(
                                   "Ver\xc3\xb6"
                                   "ffentlichung \xe6\x96\x87");
  const fs::path game = root / utf8Path("spiel \xc3\x9c");
  // Without blanks: the test server's configuration takes the folder unquoted.
  const fs::path site = work / utf8Path("\xd1\x81\xd0\xb0\xd0\xb9\xd1\x82");
  const fs::path key = root / utf8Path("schl\xc3\xbcssel.pem");
  fs::create_directories(root);
  fs::copy_file(requiredEnv("SOLVANE_DEV_PRIVATE_KEY"), key);
  const GameFiles files = sampleGame();  // non-ASCII names of its own
  writeGame(game, files);
  const fs::path tool = builtProgram("tools/publisher/solvane-publish");

  const ProgramOutcome released =
      runProgram(tool, {"release", "--game", game.string(), "--version", "1.0.2", "--key",
                        key.string(), "--out", site.string()});
  ASSERT_EQ(released.exitCode, 0) << released.err;
  const ProgramOutcome verified = runProgram(
      tool, {"verify", "--key", requiredEnv("SOLVANE_DEV_PUBLIC_KEY"), "--dir", site.string()});
  EXPECT_EQ(verified.exitCode, 0) << verified.err;
  NginxServer server(site);
  WorkerRun run;
  run.run(server);
  EXPECT_EQ(run.task.state, UpdateState::GameUpdated);
  EXPECT_EQ(gameDifference(readGame(run.gameFolder()), files), "");
}

}  // namespace
}  // namespace solvane::test
