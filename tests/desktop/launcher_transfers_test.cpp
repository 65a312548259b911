// The whole launcher with the player's transfer commands, as the tray menu
// gives them: a speed limit chosen at the start is kept in launcher.ini; a
// pause stops all traffic (nginx's record of bytes sent stands still, and so
// does the archive on disk), and the resume finishes the game byte for byte,
// continuing by range; Quit while paused leaves no game file half-written,
// and the next start continues where the pause left off.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "launcher_world.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPaused = "command\tPause: every transfer stops until Resume";
const std::string kBig = "data/big.pak";

// nginx's record of each response: target, Range header and bytes sent.
struct Sent {
  std::vector<std::string> lines;
  std::int64_t bytes = 0;
  bool operator==(const Sent&) const = default;
};

class LauncherTransfers : public LauncherWorld {
 protected:
  void SetUp() override {
    LauncherWorld::SetUp();
    if (IsSkipped()) return;
    big_ = incompressible(std::size_t{3} << 20, 24);
    writeFile(root_ / "game-src" / kBig, big_);
    publish("1.0.0");
    NginxOptions options;
    options.httpDirectives = "log_format sent '$request_uri|$http_range|$bytes_sent';";
    options.extraDirectives = "access_log " + hostPath(sentLog()) + " sent;";
    serve(options);
  }
  fs::path sentLog() const { return root_ / "sent.log"; }

  Sent sent() const {
    Sent result;
    std::ifstream log(sentLog());
    for (std::string line; std::getline(log, line);) {
      result.bytes += std::stoll(line.substr(line.rfind('|') + 1));
      result.lines.push_back(line.substr(0, line.rfind('|')));
    }
    return result;
  }
  // The big archive's requests, with their Range headers.
  std::vector<std::string> bigRequests() const {
    std::vector<std::string> found;
    for (const std::string& line : sent().lines) {
      if (line.find("big.pak.gz") != std::string::npos) found.push_back(line);
    }
    return found;
  }
  // Once the pause has ended every response at the server (the connections
  // closed), nothing more is sent for two seconds, nor written.
  void expectNoTrafficWhilePaused(const fs::path& home) {
    const auto settle = std::chrono::steady_clock::now() + 10s;
    while (bigRequests().empty() && std::chrono::steady_clock::now() < settle) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(bigRequests().size(), 1u) << "the big archive's response ended at the pause";
    const fs::path archive = gameFolder(home) / (kBig + ".gz");
    const Sent before = sent();
    const auto written = fs::exists(archive) ? fs::file_size(archive) : 0;
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(sent(), before);
    EXPECT_EQ(fs::exists(archive) ? fs::file_size(archive) : 0, written);
    EXPECT_LT(written, big_.size());
  }
  void expectGameInstalled(const fs::path& home) const {
    EXPECT_EQ(readFile(gameFolder(home) / kBig), big_);
    EXPECT_EQ(readFile(gameFolder(home) / "data" / "map.pak"), std::string(200000, 'm'));
  }

  std::string big_;
};

TEST_F(LauncherTransfers, APausedDownloadSendsNothingUntilResumedAndThenFinishes) {
  const fs::path home = root_ / "home";
  const fs::path resume = root_ / "resume";
  auto launcher = start(home, {},
                        {{"SOLVANE_TEST_ACTIONS", "limit-1-on-start pause-on-download"},
                         {"SOLVANE_TEST_RESUME_TRIGGER", resume.string()}});
  ASSERT_TRUE(waitForLine(home / "status.log", kPaused)) << readFile(home / "status.log");
  expectNoTrafficWhilePaused(home);
  writeFile(resume, "");
  const Exit exit = launcher->waitForExit();
  ASSERT_TRUE(exit.ended) << readFile(home / "status.log");
  EXPECT_EQ(exit.code, 0);
  const std::vector<std::string> log = lines(home / "status.log");
  EXPECT_TRUE(inOrder(log, "command\tSpeed limit: 1 MB/s", kPaused));
  EXPECT_TRUE(inOrder(log, kPaused, "command\tResume: the transfers continue where they stopped"));
  EXPECT_TRUE(inOrder(log, kPaused, kUpdated)) << readFile(home / "status.log");
  expectGameInstalled(home);
  EXPECT_NE(readFile(gameFolder(home) / "launcher.ini").find("speed_limit_mb_per_s=1"),
            std::string::npos);
  // The big archive was asked for twice: whole, then from where the pause
  // stopped it (when any of it had come).
  const std::vector<std::string> requests = bigRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests.front().find("|-"), std::string::npos) << requests.front();
  EXPECT_NE(requests.back().find("|bytes="), std::string::npos) << requests.back();
}

TEST_F(LauncherTransfers, QuitWhilePausedLeavesNoGameFileHalfWrittenAndTheNextStartContinues) {
  const fs::path home = root_ / "home";
  const fs::path quit = root_ / "quit";
  auto launcher = start(home, {},
                        {{"SOLVANE_TEST_ACTIONS", "limit-1-on-start pause-on-download"},
                         {"SOLVANE_TEST_QUIT_TRIGGER", quit.string()}});
  ASSERT_TRUE(waitForLine(home / "status.log", kPaused)) << readFile(home / "status.log");
  expectNoTrafficWhilePaused(home);
  writeFile(quit, "");
  EXPECT_EQ(launcher->waitForExit().code, 0);
  // What a cut leaves: no game file, at most the archive received so far.
  EXPECT_FALSE(fs::exists(gameFolder(home) / kBig));
  for (const auto& entry : fs::recursive_directory_iterator(gameFolder(home))) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.ends_with(".part") || name.ends_with(".new")) << entry.path();
  }
  const bool partial = fs::exists(gameFolder(home) / (kBig + ".gz"));

  const Exit again = start(home)->waitForExit();
  EXPECT_EQ(again.code, 0) << readFile(home / "status.log");
  expectGameInstalled(home);
  const std::vector<std::string> requests = bigRequests();
  ASSERT_EQ(requests.size(), 2u);
  if (partial) {
    EXPECT_NE(requests.back().find("|bytes="), std::string::npos) << requests.back();
  }
}

}  // namespace
}  // namespace solvane::test
