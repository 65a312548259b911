// Whole worker runs against nginx that check what the update may do to the
// game folder and around it: links planted in the folder never lead a write
// outside, the launcher's own leftovers are reclaimed, the game version is
// recorded only over durable files, and what root installs for a user is
// that user's.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "core/text_table.h"
#include "platform/files.h"
#include "update_fixture.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string content;  // a link's target for links
  fs::perms mode;
  bool link;
  bool operator==(const Entry&) const = default;
};

// Every entry below `folder` as it is, links not followed.
std::map<std::string, Entry> snapshot(const fs::path& folder) {
  std::map<std::string, Entry> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const fs::path path = entry.path();
    const std::string name = path.lexically_relative(folder).generic_string();
    if (fs::is_symlink(path)) {
      entries[name] = {fs::read_symlink(path).string(), fs::perms::none, true};
    } else if (fs::is_regular_file(path)) {
      entries[name] = {readFile(path), fs::status(path).permissions(), false};
    } else {
      entries[name] = {"", fs::status(path).permissions(), false};
    }
  }
  return entries;
}

std::vector<std::string> linksBelow(const fs::path& folder) {
  std::vector<std::string> links;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_symlink()) links.push_back(entry.path().string());
  }
  return links;
}

const std::string kMap = "data/maps/first map.pak";

struct LinkCase {
  const char* name;
  std::function<void(const fs::path& game, const fs::path& outside)> plant;
};

TEST(GameFolderLinks, NoWriteFollowsALinkAndTheRealEntryTakesItsPlace) {
  const GameFiles published = sampleGame();
  const std::vector<LinkCase> cases = {
      {"a listed folder links outside",
       [](const fs::path& game, const fs::path& outside) {
         fs::create_directories(game / "data");
         fs::create_directory_symlink(outside, game / "data/maps");
       }},
      {"a folder above links outside",
       [](const fs::path& game, const fs::path& outside) {
         fs::create_directory_symlink(outside, game / "data");
       }},
      {"the client links to an outside file that checks as valid",
       [&](const fs::path& game, const fs::path& outside) {
         writeFile(outside / "client", published.at("Solvane.exe"));
         fs::permissions(outside / "client", fs::perms(0644));
         fs::create_symlink(outside / "client", game / "Solvane.exe");
       }},
      {"a listed file links to an outside file",
       [](const fs::path& game, const fs::path& outside) {
         fs::create_symlink(outside / "first map.pak", game / "empty.txt");
       }},
  };
  TempDir site;
  publish(site.path(), published, kVersion102);
  NginxServer server(site.path());
  for (const LinkCase& c : cases) {
    TempDir outside;
    // What an update would write there if it followed the links.
    for (const fs::path& file : {fs::path("first map.pak"), fs::path("first map.pak.gz"),
                                 fs::path("first map.pak.part"), fs::path("maps/first map.pak")}) {
      writeFile(outside / file, "outside " + file.string());
    }
    WorkerRun run;
    fs::create_directories(run.gameFolder());
    c.plant(run.gameFolder(), outside.path());
    const auto before = snapshot(outside.path());
    run.run(server);

    EXPECT_EQ(run.task.state, UpdateState::GameUpdated) << c.name;
    EXPECT_TRUE(snapshot(outside.path()) == before) << c.name;
    EXPECT_EQ(linksBelow(run.gameFolder()), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(gameDifference(readGame(run.gameFolder()), published), "") << c.name;
    EXPECT_EQ(run.installedGameVersion(), kVersion102) << c.name;
  }
}

struct LeftoverCase {
  const char* name;
  bool gameInstalled;
  std::optional<std::uint64_t> freeBytes;
  UpdateState expected;
};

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
        leftovers.push_back(game / (entry.first + suffix));
        writeFile(leftovers.back(), std::string(100000, 'l'));
      }
    }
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
      EXPECT_FALSE(fs::exists(fs::symlink_status(leftover))) << c.name << ": " << leftover;
    }
    for (const auto& [path, content] : others) {
      EXPECT_EQ(readFile(game / path), content) << c.name << ": " << path;
    }
  }
}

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
    run.environment.flushFiles = [&](const std::wstring& folder) {
      ++flushes;
      EXPECT_EQ(fs::path(platform::systemPath(folder)), run.gameFolder()) << c.name;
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
}

TEST(Ownership, WhatRootInstallsForAUserThatUserCanStart) {
  if (geteuid() != 0) GTEST_SKIP() << "the launcher gives files away only when it runs as root";
  constexpr uid_t kNobody = 65534;
  GameFiles published = sampleGame();
  published["Solvane.exe"] = "#!/bin/sh\nexit 42\n";
  TempDir site;
  publish(site.path(), published, kVersion102);
  NginxServer server(site.path());
  WorkerRun run;
  const fs::path game = run.gameFolder();
  fs::create_directories(game);
  ASSERT_EQ(chown(game.c_str(), kNobody, kNobody), 0);
  run.run(server);

  ASSERT_EQ(run.task.state, UpdateState::GameUpdated);
  for (const auto& entry : fs::recursive_directory_iterator(game)) {
    struct stat info {};
    ASSERT_EQ(lstat(entry.path().c_str(), &info), 0) << entry.path();
    EXPECT_EQ(info.st_uid, kNobody) << entry.path();
    EXPECT_EQ(info.st_gid, kNobody) << entry.path();
  }
  const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  EXPECT_EQ(runCommand(asNobody + shellQuote((game / "Solvane.exe").string())), 42);
}

}  // namespace
}  // namespace solvane::test
