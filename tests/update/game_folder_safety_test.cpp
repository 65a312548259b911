// Whole worker runs against nginx that check what the update leaves in the
// game folder on any system: the launcher's own leftovers are reclaimed, and
// the game version is recorded only over durable files.

#include <gtest/gtest.h>

#include <optional>

#include "core/text_table.h"
#include "platform/files.h"
#include "update_fixture.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;

// `freeBytes` is handed to the run as its free space, so a full disk needs no real one.
struct LeftoverCase {
  const char* name;
  bool gameInstalled;
  std::optional<std::uint64_t> freeBytes;
  UpdateState expected;
};

// Both cases end without installing anything, one at the space check and one because the files are
// intact. The leftovers must be gone either way, so the cleanup can't depend on a download taking
// place.
TEST(Leftovers, TheLaunchersLeftoversOfListedFilesAreReclaimedAndNothingElse) {
  const GameFiles published = sampleGame();
  const std::vector<LeftoverCase> cases = {
      // A full disk that the leftovers of an earlier pass filled.
      {"before a space check that fails", false, 0, UpdateState::LocalCheckFailed},
      // A kill between the swap and the archive's removal.
      {"beside files that check as valid", true, std::uint64_t{1} << 40, UpdateState::UpToDate},
  };
  TempDir site;
  publish(site.path(), published, kVersion102);
  NginxServer server(site.path());
  for (const LeftoverCase& c : cases) {
    WorkerRun run;
    const fs::path game = run.gameFolder();
    if (c.gameInstalled) writeGame(game, published);
    std::vector<fs::path> leftovers;
    for (const auto& entry : published) {
      for (const char* suffix : {".gz", ".part"}) {
        // For "Solvane.exe" this gives "Solvane.exe.gz" and "Solvane.exe.part". The suffix is
        // added before the conversion, so non-ASCII names are treated like the others.
        leftovers.push_back(game / utf8Path(entry.first + suffix));
        writeFile(leftovers.back(), std::string(100000, 'l'));
      }
    }
    // These names come close to a leftover's without being one. Only a listed name plus exactly
    // one suffix counts: removing by pattern, such as everything ending in ".gz" or ".part", would
    // take the player's files too.
    const GameFiles others = {{"notes.gz", "the player's"},
                              {"data/maps/other.pak.part", "not a listed file's"},
                              {"empty.txt.gz.bak", "not the launcher's name"},
                              {"Solvane.exe.gz.part", "a leftover's leftover"}};
    writeGame(game, others);
    run.task.repair = true;
    run.freeBytes = c.freeBytes;
    run.run(server);

    EXPECT_EQ(run.task.state, c.expected) << c.name;
    for (const fs::path& leftover : leftovers) {
      // symlink_status looks at the entry itself, so even a dangling link under this name would
      // count as still there.
      EXPECT_FALSE(fs::exists(fs::symlink_status(leftover))) << c.name << ": " << leftover;
    }
    for (const auto& [path, content] : others) {
      // Reading the content shows that the file was neither removed nor rewritten.
      EXPECT_EQ(readFile(game / path), content) << c.name << ": " << path;
    }
  }
}

// `recorded` is the version found after the run; 0 means that none was recorded.
struct FlushCase {
  const char* name;
  bool gameInstalled;
  bool flushSucceeds;
  UpdateState expected;
  std::int32_t recorded;
};

TEST(Durability, TheGameVersionIsRecordedOnlyOverFlushedFiles) {
  const GameFiles published = sampleGame();
  const std::vector<FlushCase> cases = {
      {"after an update", false, true, UpdateState::GameUpdated, kVersion102},
      {"after a check that found every file intact", true, true, UpdateState::UpToDate,
       kVersion102},
      {"flush fails", false, false, UpdateState::LocalWriteFailed, 0},
  };
  TempDir site;
  publish(site.path(), published, kVersion102);
  NginxServer server(site.path());
  for (const FlushCase& c : cases) {
    WorkerRun run;
    if (c.gameInstalled) writeGame(run.gameFolder(), published);
    int flushes = 0;
    run.environment.flushFiles = [&](const platform::HeldRoot& folder) {
      ++flushes;
      EXPECT_EQ(fs::path(platform::systemPath(folder.path())), run.gameFolder()) << c.name;
      // Every file is in place, and nothing is recorded yet.
      EXPECT_EQ(gameDifference(readGame(run.gameFolder()), published), "") << c.name;
      EXPECT_EQ(run.installedGameVersion(), 0) << c.name;
      return c.flushSucceeds;
    };
    run.run(server);
    EXPECT_EQ(run.task.state, c.expected) << c.name;
    EXPECT_EQ(flushes, 1) << c.name;
    EXPECT_EQ(run.installedGameVersion(), c.recorded) << c.name;
    if (!c.flushSucceeds) {
      EXPECT_EQ(run.task.statusText(), TextTable::MsgLocalIssues) << c.name;
    }
  }
  // Without a flush nothing is known to be durable: it fails as a failed one.
  WorkerRun run;
  run.environment.flushFiles = nullptr;
  run.run(server);
  EXPECT_EQ(run.task.state, UpdateState::LocalWriteFailed);
  EXPECT_EQ(run.installedGameVersion(), 0);
  EXPECT_NE(run.task.failureCause().find("no flush of the game files"), std::string::npos)
      << run.task.failureCause();
}

}  // namespace
}  // namespace solvane::test
