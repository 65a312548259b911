// A game file larger than 4 GiB travels the whole way: published, listed with
// its real size, installed, and found intact by the next full check. On the
// publisher's side the file is sparse (its zeros cost no disk); the installed
// copy is written out and removed as soon as the test is done with it.

#include <gtest/gtest.h>

#include "core/text_table.h"
#include "release.h"
#include "update_fixture.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kLargeSize = std::uint64_t{5} << 30;
const std::string kLarge = "data/large.pak";

// Removes a file when the test ends, passed or not.
struct RemovedAtEnd {
  fs::path path;
  ~RemovedAtEnd() {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
};

TEST(LargeFiles, AFileAbove4GiBIsPublishedInstalledAndFoundIntactOnTheNextRun) {
  TempDir source;
  const fs::path game = source / "game";
  writeFile(game / "Solvane.exe", "game client build 102");
  const RemovedAtEnd sparse{game / kLarge};
  writeFile(sparse.path, "");
  fs::resize_file(sparse.path, kLargeSize);

  TempDir site;
  publisher::ReleaseOptions options;
  options.gameFolder = game;
  options.gameVersion = kVersion102;
  options.terms.privateKey = requiredEnv("SOLVANE_DEV_PRIVATE_KEY");
  options.terms.serverFolder = site.path();
  publisher::publishRelease(options);
  const std::string list = openWithDevKey(versionFolder(site.path(), kVersion102), "checksums");
  EXPECT_NE(list.find(kLarge + "\t" + std::to_string(kLargeSize) + "\t"), std::string::npos)
      << list;

  NginxServer server(site.path());
  WorkerRun run;
  const RemovedAtEnd installed{run.gameFolder() / kLarge};
  run.run(server);
  ASSERT_EQ(run.task.state, UpdateState::GameUpdated) << run.task.failureCause();
  EXPECT_EQ(fs::file_size(installed.path), kLargeSize);
  EXPECT_EQ(run.task.bytesDone, run.task.bytesTotal);

  // The next full check reads it whole and finds it intact.
  run.task.repair = true;
  run.run(server);
  EXPECT_EQ(run.task.state, UpdateState::UpToDate) << run.task.failureCause();
  EXPECT_EQ(run.task.statusText(), TextTable::MsgCheckedUpToDate);
  EXPECT_EQ(run.task.filesDone, 2);
  const std::int64_t listedTotal =
      static_cast<std::int64_t>(kLargeSize) +
      static_cast<std::int64_t>(std::string("game client build 102").size());
  EXPECT_EQ(run.task.bytesTotal, listedTotal);
}

}  // namespace
}  // namespace solvane::test
