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

}  // namespace
}  // namespace solvane::test
