// A game file that another program holds while the update replaces it, as a
// virus scanner holds a file without sharing its deletion: the update waits
// until the scanner lets go and ends updated, not with a local failure.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "update_fixture.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

GameFiles changedGame() {
  GameFiles files = sampleGame();
  files["data/maps/first map.pak"] += "the next version\n";
  return files;
}

TEST(HeldGameFile, TheUpdateWaitsForAScannerHoldingTheFileItReplaces) {
  TempDir site;
  publish(site.path(), changedGame(), kVersion103);
  NginxServer server(site.path());
  WorkerRun run;
  writeGame(run.gameFolder(), sampleGame());
  run.setInstalledGameVersion(kVersion102);

  const fs::path target = run.gameFolder() / "data" / "maps" / "first map.pak";
  const HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The scanner lets go a second after the new content stands beside the
  // file, waiting to take its name; never while the update has not got there.
  std::atomic<bool> finished{false};
  std::atomic<bool> sawNewContentWait{false};
  std::thread scanner([&] {
    fs::path waiting = target;
    waiting += ".part";
    while (!finished && !fs::exists(waiting)) std::this_thread::sleep_for(5ms);
    sawNewContentWait = !finished;
    if (sawNewContentWait) std::this_thread::sleep_for(1s);
    CloseHandle(held);
  });
  run.run(server);
  finished = true;
  scanner.join();

  EXPECT_TRUE(sawNewContentWait);
  EXPECT_EQ(run.task.state, UpdateState::GameUpdated) << run.task.failureCause();
  EXPECT_EQ(gameDifference(readGame(run.gameFolder()), changedGame()), "");
}

}  // namespace
}  // namespace solvane::test
