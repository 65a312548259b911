// The whole launcher as a separate process on the offscreen platform, updating
// from nginx on 127.0.0.1 with releases made by the publisher tool.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/text_table.h"
#include "desktop/qt/single_instance_linux.h"
#include "support/nginx_server.h"
#include "support/recording_program.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"

extern char** environ;

namespace solvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Limits that only stop a hung launcher from hanging the suite.
constexpr auto kRunLimit = 60s;

struct Exit {
  bool ended = false;
  int code = -1;
};

// A launcher process started with extra environment; killed by its pid if a
// test leaves it running.
class LauncherProcess {
 public:
  LauncherProcess(const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& environment, const fs::path& output) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const auto equals = text.find('=');
      if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    merged.erase("DISPLAY");
    merged.erase("WAYLAND_DISPLAY");
    for (const auto& [name, value] : environment) merged[name] = value;
    std::vector<std::string> envText;
    for (const auto& [name, value] : merged) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText(arguments);
    std::vector<char*> argv;
    for (std::string& text : argText) argv.push_back(text.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~LauncherProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  LauncherProcess(const LauncherProcess&) = delete;
  LauncherProcess& operator=(const LauncherProcess&) = delete;

  Exit waitForExit(std::chrono::steady_clock::duration limit = kRunLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return {true, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
      }
      if (std::chrono::steady_clock::now() > deadline) return {};
      std::this_thread::sleep_for(20ms);
    }
    return {};
  }

 private:
  pid_t pid_ = -1;
};

std::vector<std::string> lines(const fs::path& file) {
  std::vector<std::string> result;
  if (!fs::exists(file)) return result;
  std::istringstream stream(readFile(file));
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

bool contains(const std::vector<std::string>& all, const std::string& line) {
  return std::find(all.begin(), all.end(), line) != all.end();
}

// True if `first` is logged and `then` is logged after it.
bool inOrder(const std::vector<std::string>& all, const std::string& first,
             const std::string& then) {
  const auto at = std::find(all.begin(), all.end(), first);
  return at != all.end() && std::find(at, all.end(), then) != all.end();
}

// Waits until the log holds `line`; false if it never comes.
bool waitForLine(const fs::path& log, const std::string& line,
                 std::chrono::steady_clock::duration limit = kRunLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (contains(lines(log), line)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::string incompressible(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2463534242u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

const std::string kUpdated = "9\tThe Game have been successfully updated!";
const std::string kAlreadyLatest = "8\tLatest version already installed!";
const std::string kStarted = "game\tstarted";

// A published game, an nginx serving it, and a home for the launcher.
class LauncherWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    privateKey_ = requiredEnv("SOLVANE_DEV_PRIVATE_KEY");
    if (privateKey_.empty()) GTEST_SKIP() << "this build carries an outside public key";
    fs::create_directories(root_ / "game-src" / "data");
    fs::create_directories(root_ / "site");
    writeRecordingProgram(root_ / "game-src" / "Solvane.exe");
    writeFile(root_ / "game-src" / "data" / "map.pak", std::string(200000, 'm'));
  }

  void publish(const std::string& version, const std::string& extra = "") {
    const int rc = runCommand(std::string(SOLVANE_PUBLISH_TOOL) + " release --game " +
                              shellQuote((root_ / "game-src").string()) + " --version " + version +
                              " --key " + shellQuote(privateKey_) + " --out " +
                              shellQuote((root_ / "site").string()) + extra + " >/dev/null");
    ASSERT_EQ(rc, 0);
  }

  void serve(NginxOptions options = {}) {
    server_ = std::make_unique<NginxServer>(root_ / "site", options);
  }

  // Every launcher of one test shares a login session (the runtime folder);
  // tests running side by side do not see each other.
  std::map<std::string, std::string> environment(const fs::path& home) const {
    return {{"HOME", home.string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_RUNTIME_DIR", root_.path().string()},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"SOLVANE_STATUS_LOG", (home / "status.log").string()},
            {"SOLVANE_RECORD_FILE", (home / "record").string()},
            {"SOLVANE_TEST_SERVER", server_ ? server_->baseUrl() : "https://localhost:1"},
            {"SOLVANE_TEST_CA", testCertificates().caFile.string()},
            {"ASAN_OPTIONS", "detect_leaks=0"}};
  }

  std::unique_ptr<LauncherProcess> start(const fs::path& home,
                                         std::vector<std::string> arguments = {},
                                         std::map<std::string, std::string> extra = {},
                                         std::string program = SOLVANE_LAUNCHER_UNDER_TEST) {
    fs::create_directories(home);
    auto env = environment(home);
    for (auto& [name, value] : extra) env[name] = value;
    arguments.insert(arguments.begin(), program);
    return std::make_unique<LauncherProcess>(arguments, env, home / "output.txt");
  }

  fs::path gameFolder(const fs::path& home) const { return home / "data" / "Solvane"; }

  TempDir root_;
  std::string privateKey_;
  std::unique_ptr<NginxServer> server_;
};

TEST_F(LauncherWorld, UpdatesStartsTheGameAndQuitsThenFindsItUpToDate) {
  publish("1.0.0");
  serve();
  const fs::path home = root_ / "home";
  auto first = start(home);
  const Exit exit = first->waitForExit();
  ASSERT_TRUE(exit.ended) << readFile(home / "output.txt");
  EXPECT_EQ(exit.code, 0);
  const auto log = lines(home / "status.log");
  EXPECT_TRUE(inOrder(log, kUpdated, kStarted)) << readFile(home / "status.log");
  EXPECT_TRUE(inOrder(log, kStarted, "balloon\tThe Game have been successfully updated!"));
  const auto record = waitForRecord(home / "record");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->arguments, std::vector<std::string>{"-"});
  EXPECT_EQ(fs::path(record->workingDirectory), gameFolder(home));
  EXPECT_EQ(readFile(gameFolder(home) / "data" / "map.pak"), std::string(200000, 'm'));
  EXPECT_NE(readFile(gameFolder(home) / "launcher.ini").find("launcher="), std::string::npos);

  fs::remove(home / "record");
  fs::remove(home / "status.log");
  auto second = start(home);
  EXPECT_EQ(second->waitForExit().code, 0);
  const auto again = lines(home / "status.log");
  EXPECT_TRUE(contains(again, kAlreadyLatest)) << readFile(home / "status.log");
  EXPECT_FALSE(contains(again, kUpdated));
  EXPECT_TRUE(waitForRecord(home / "record"));
}

TEST_F(LauncherWorld, FailureWaitsWithRepairAndRepairThenSucceeds) {
  publish("1.0.0");
  // One archive is missing from the server: the download fails.
  const fs::path archive =
      root_ / "site" / "patch" / std::to_string(0x10000000) / "files" / "data" / "map.pak.gz";
  ASSERT_TRUE(fs::exists(archive));
  fs::rename(archive, root_ / "map.pak.gz");
  serve();
  const fs::path home = root_ / "home";
  const fs::path trigger = root_ / "repair-now";
  auto launcher = start(home, {}, {{"SOLVANE_TEST_REPAIR_TRIGGER", trigger.string()}});
  ASSERT_TRUE(waitForLine(home / "status.log", "13\tSome files had download issues."))
      << readFile(home / "output.txt");
  ASSERT_TRUE(waitForLine(
      home / "status.log",
      "balloon\tPlease click on tray menu, try to repair it or ignore error and launch game!"));
  EXPECT_FALSE(launcher->waitForExit(200ms).ended) << "a failure leaves the launcher waiting";

  fs::rename(root_ / "map.pak.gz", archive);
  writeFile(trigger, "");
  const Exit exit = launcher->waitForExit();
  ASSERT_TRUE(exit.ended);
  EXPECT_EQ(exit.code, 0);
  const auto log = lines(home / "status.log");
  EXPECT_TRUE(inOrder(log, "13\tSome files had download issues.", kUpdated))
      << readFile(home / "status.log");
  EXPECT_TRUE(inOrder(log, kUpdated, kStarted));
  EXPECT_TRUE(waitForRecord(home / "record"));
}

TEST_F(LauncherWorld, CloseHidesDuringADownloadAndASecondStartHandsOver) {
  // A large file that gzip cannot shrink, served slowly, keeps the download
  // phase on screen for seconds.
  writeFile(root_ / "game-src" / "data" / "big.pak", incompressible(3 << 20));
  publish("1.0.0");
  serve({.extraDirectives = "limit_rate 1m;"});
  const fs::path home = root_ / "home";
  auto first = start(home, {}, {{"SOLVANE_TEST_ACTIONS", "close-on-download"}});
  ASSERT_TRUE(waitForLine(home / "status.log", "window\thidden"))
      << readFile(home / "status.log") << readFile(home / "output.txt");
  const auto log = lines(home / "status.log");
  EXPECT_TRUE(contains(log, "7\t"));
  EXPECT_FALSE(contains(log, "error\tAre you sure close The Launcher?"));

  // A second ordinary start hands over to the first and ends.
  const fs::path secondHome = root_ / "second";
  auto second = start(secondHome);
  const Exit handedOver = second->waitForExit();
  ASSERT_TRUE(handedOver.ended);
  EXPECT_EQ(handedOver.code, 0);
  EXPECT_FALSE(fs::exists(secondHome / "status.log")) << "the second start shows nothing";
  EXPECT_TRUE(waitForLine(home / "status.log", "window\tshown"));

  // "-ignoreinstances" runs beside the first one.
  const fs::path besideHome = root_ / "beside";
  auto beside = start(besideHome, {"-ignoreinstances"});
  const Exit besideExit = beside->waitForExit();
  ASSERT_TRUE(besideExit.ended);
  EXPECT_EQ(besideExit.code, 0);
  EXPECT_TRUE(contains(lines(besideHome / "status.log"), kStarted));

  EXPECT_EQ(first->waitForExit().code, 0);
  EXPECT_TRUE(contains(lines(home / "status.log"), kStarted));
}

TEST_F(LauncherWorld, TheShippedLauncherTakesNoServerOrHookFromTheEnvironment) {
  publish("1.0.0");
  serve();
  const fs::path home = root_ / "home";
  const fs::path trigger = root_ / "repair-now";
  writeFile(trigger, "");
  // Its built-in server is not the test's nginx (and the test CA is not its
  // trust): it reports the connection failure and waits, Repair not chosen.
  auto launcher = start(home, {}, {{"SOLVANE_TEST_REPAIR_TRIGGER", trigger.string()}},
                        SOLVANE_SHIPPED_LAUNCHER);
  ASSERT_TRUE(waitForLine(
      home / "status.log",
      "balloon\tPlease click on tray menu, try to repair it or ignore error and launch game!"))
      << readFile(home / "output.txt");
  EXPECT_FALSE(launcher->waitForExit(300ms).ended);
  const auto log = lines(home / "status.log");
  EXPECT_TRUE(contains(log, "10\tCould not connect to update server!"));
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return line.starts_with("10\t"); }),
            1)
      << "no Repair was run";
  EXPECT_FALSE(fs::exists(gameFolder(home) / "Solvane.exe"));
  EXPECT_TRUE(server_->requestLog().empty());
}

TEST_F(LauncherWorld, AHolderThatDoesNotAnswerEndsTheSecondStartWithAnError) {
  std::string socketName;
  {
    ScopedEnv session("XDG_RUNTIME_DIR", root_.path().string());
    socketName = desktop::instanceSocketName(TextTable::InstanceName);
  }
  auto holder = desktop::InstanceServer::claim(socketName);
  ASSERT_TRUE(holder);
  const fs::path home = root_ / "home";
  auto launcher = start(home);
  const Exit exit = launcher->waitForExit();
  ASSERT_TRUE(exit.ended);
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(lines(home / "status.log"),
            std::vector<std::string>{
                "error\tPlease close any previous instances of this program and try again."});
  EXPECT_FALSE(fs::exists(gameFolder(home)));
}

TEST_F(LauncherWorld, UninstallStartsNoToolkitAndRemovesTheInstallation) {
  publish("1.0.0");
  serve();
  const fs::path home = root_ / "home";
  ASSERT_EQ(start(home)->waitForExit().code, 0);
  ASSERT_TRUE(fs::exists(gameFolder(home) / "data" / "map.pak"));
  fs::remove(home / "status.log");

  // A toolkit start would abort on this platform name.
  auto uninstall = start(home, {"-uninstall"}, {{"QT_QPA_PLATFORM", "no-such-platform"}});
  const Exit exit = uninstall->waitForExit();
  ASSERT_TRUE(exit.ended);
  EXPECT_EQ(exit.code, 0) << readFile(home / "output.txt");
  EXPECT_FALSE(fs::exists(home / "status.log"));
  EXPECT_FALSE(fs::exists(gameFolder(home) / "data" / "map.pak"));
  EXPECT_FALSE(fs::exists(gameFolder(home) / "Solvane.exe"));
  EXPECT_FALSE(fs::exists(gameFolder(home) / "launcher.ini"));

  // Not the whole command line: an ordinary run.
  auto ordinary = start(home, {"-uninstall", "x"});
  EXPECT_EQ(ordinary->waitForExit().code, 0);
  EXPECT_TRUE(contains(lines(home / "status.log"), kStarted));
}

TEST_F(LauncherWorld, SelfUpdateSwapsInTheNewLauncherAndRestartsIt) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  fs::copy_file(SOLVANE_LAUNCHER_UNDER_TEST, bin / "Solvane.exe");
  // The published launcher is the same program with a marker appended, so the
  // swap shows in the file.
  const std::string published = readFile(SOLVANE_LAUNCHER_UNDER_TEST) + "published-launcher";
  writeFile(root_ / "new-launcher", published);
  publish("1.0.0", " --launcher " + shellQuote((root_ / "new-launcher").string()) +
                       " --launcher-version 1.17");
  serve();
  const fs::path home = root_ / "home";
  auto old = start(home, {}, {}, (bin / "Solvane.exe").string());
  const Exit exit = old->waitForExit();
  ASSERT_TRUE(exit.ended);
  EXPECT_EQ(exit.code, 0);
  EXPECT_TRUE(
      contains(lines(home / "status.log"), "4\tThe Launcher have been successfully updated!"))
      << readFile(home / "status.log");
  // The restarted launcher carries on with the game and starts it.
  ASSERT_TRUE(waitForLine(home / "status.log", kStarted)) << readFile(home / "output.txt");
  EXPECT_TRUE(contains(lines(home / "status.log"), kUpdated));
  EXPECT_EQ(readFile(bin / "Solvane.exe"), published);
  EXPECT_NE(readFile(gameFolder(home) / "launcher.ini").find("launcher_version=117"),
            std::string::npos);
  EXPECT_TRUE(waitForRecord(home / "record"));
}

}  // namespace
}  // namespace solvane::test
