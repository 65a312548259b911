// Whole worker runs against nginx that check what the update may do to the
// game folder and around it where Linux lets a user plant links and root
// give files away: links planted in the folder never lead a write outside,
// and what root installs for a user is that user's.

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

// The defaulted comparison covers all three fields, so a mere change of permissions counts as a
// change, as does a file replaced by a link with the same name.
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
    // Links must be tested first: is_regular_file and status follow them, so a link to a file
    // would otherwise be recorded as that file.
    if (fs::is_symlink(path)) {
      entries[name] = {fs::read_symlink(path).string(), fs::perms::none, true};
    } else if (fs::is_regular_file(path)) {
      entries[name] = {readFile(path), fs::status(path).permissions(), false};
    } else {
      // Folders land here. They have no content of their own, but their permissions are still
      // compared.
      entries[name] = {"", fs::status(path).permissions(), false};
    }
  }
  return entries;
}

// The iterator reports a link to a folder but by default does not descend into it, so such a link
// appears once and nothing behind it is listed.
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

// The site and the server are shared because the runs only read from them. The game folder and the
// outside folder are new for each case, so no planted link survives into the next.
TEST(GameFolderLinks, NoWriteFollowsALinkAndTheRealEntryTakesItsPlace) {
  const GameFiles published = sampleGame();
  const std::vector<LinkCase> cases = {
      {"a listed folder links outside",
       [](const fs::path& game, const fs::path& outside) {
         // "data" is a real folder here and only "maps" is a link, so the last folder on the way
         // to the listed file is the one that leads outside.
         fs::create_directories(game / "data");
         fs::create_directory_symlink(outside, game / "data/maps");
       }},
      {"a folder above links outside",
       [](const fs::path& game, const fs::path& outside) {
         // Here the link sits one level higher: "data/maps/first map.pak" would resolve to
         // "maps/first map.pak" in the outside folder, the last of the bait files written below.
         fs::create_directory_symlink(outside, game / "data");
       }},
      {"the client links to an outside file that checks as valid",
       [&](const fs::path& game, const fs::path& outside) {
         // With the published content behind it, the link would pass a check that followed it and
         // would stay in place. The update has to put a real file there all the same.
         writeFile(outside / "client", published.at("Solvane.exe"));
         // Without an execute bit, a change of mode made through the link shows up in the
         // snapshot, even when the content stays the same.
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
      // Each file contains its own name, so an overwrite, a deletion or a swap between them
      // changes the snapshot.
      writeFile(outside / file, "outside " + file.string());
    }
    WorkerRun run;
    fs::create_directories(run.gameFolder());
    c.plant(run.gameFolder(), outside.path());
    // Taken after planting, because a case may itself write outside, as the one with "client"
    // does.
    const auto before = snapshot(outside.path());
    run.run(server);

    EXPECT_EQ(run.task.state, UpdateState::GameUpdated) << c.name;
    EXPECT_TRUE(snapshot(outside.path()) == before) << c.name;
    // Checked apart from the content, since a link to a file with the right bytes could look like
    // an installed file.
    EXPECT_EQ(linksBelow(run.gameFolder()), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(gameDifference(readGame(run.gameFolder()), published), "") << c.name;
    EXPECT_EQ(run.installedGameVersion(), kVersion102) << c.name;
  }
}

TEST(Ownership, WhatRootInstallsForAUserThatUserCanStart) {
  if (geteuid() != 0) GTEST_SKIP() << "the launcher gives files away only when it runs as root";
  constexpr uid_t kNobody = 65534;
  GameFiles published = sampleGame();
  // A script stands in for the client, so that it can really be started and its exit code
  // recognised.
  published["Solvane.exe"] = "#!/bin/sh\nexit 42\n";
  TempDir site;
  publish(site.path(), published, kVersion102);
  NginxServer server(site.path());
  WorkerRun run;
  const fs::path game = run.gameFolder();
  fs::create_directories(game);
  // The folder belongs to nobody while the worker runs as root. Whatever the worker creates would
  // be root's by default, so the checks below fail unless it hands the entries over.
  ASSERT_EQ(chown(game.c_str(), kNobody, kNobody), 0);
  run.run(server);

  ASSERT_EQ(run.task.state, UpdateState::GameUpdated);
  // Folders are visited as well as files, because a subfolder left to root would keep the user
  // from changing anything in it.
  for (const auto& entry : fs::recursive_directory_iterator(game)) {
    struct stat info {};
    // lstat reads the owner of the entry itself, where stat would report that of a link's target.
    ASSERT_EQ(lstat(entry.path().c_str(), &info), 0) << entry.path();
    EXPECT_EQ(info.st_uid, kNobody) << entry.path();
    EXPECT_EQ(info.st_gid, kNobody) << entry.path();
  }
  // User, group and supplementary groups are all dropped, so none of root's rights can help the
  // start. The number is the same as kNobody.
  const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  // Starting the script takes both read and execute rights for that user. 42 is the script's own
  // code, which tells a real start from a shell or setpriv error.
  EXPECT_EQ(runCommand(asNobody + shellQuote((game / "Solvane.exe").string())), 42);
}

}  // namespace
}  // namespace solvane::test
