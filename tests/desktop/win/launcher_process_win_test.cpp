// Solvane.exe as a whole, as a separate Windows process under Wine: it
// updates a published game from nginx on 127.0.0.1, starts it, finds it up to
// date on the next run, hands over to a launcher that already runs, and runs
// the uninstall mode without a window.

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/text_table.h"
#include "desktop/win32/main_window_win.h"
#include "game/install_locations.h"
#include "platform/text_conversion.h"
#include "support/nginx_server.h"
#include "support/recording_program.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only stops a hung launcher from hanging the suite.
constexpr DWORD kRunLimitMs = 90000;

const std::string kUpdated = "9\tThe Game have been successfully updated!";
const std::string kAlreadyLatest = "8\tLatest version already installed!";
const std::string kConnectFailed = "10\tCould not connect to update server!";
const std::string kStarted = "game\tstarted";

struct HandleCloser {
  void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// A launcher process; ended by its handle if a test leaves it running.
class LauncherProcess {
 public:
  LauncherProcess(const fs::path& program, const std::wstring& arguments) {
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &info)) {
      CloseHandle(info.hThread);
      process_.reset(info.hProcess);
    }
  }
  ~LauncherProcess() {
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.get(), 99);
      WaitForSingleObject(process_.get(), INFINITE);
    }
  }
  LauncherProcess(const LauncherProcess&) = delete;
  LauncherProcess& operator=(const LauncherProcess&) = delete;

  bool started() const { return process_ != nullptr; }
  // The exit code, or nothing while it runs after `limitMs`.
  std::optional<DWORD> waitForExit(DWORD limitMs = kRunLimitMs) {
    if (!process_ || WaitForSingleObject(process_.get(), limitMs) != WAIT_OBJECT_0) return {};
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
  }

 private:
  UniqueHandle process_;
};

std::vector<std::string> lines(const fs::path& file) {
  std::vector<std::string> result;
  std::error_code error;
  if (!fs::exists(file, error)) return result;
  std::string text;
  try {
    text = readFile(file);
  } catch (const std::exception&) {
    return result;  // being written just now: the next look reads it
  }
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    result.push_back(line);
  }
  return result;
}

bool contains(const std::vector<std::string>& all, const std::string& line) {
  return std::find(all.begin(), all.end(), line) != all.end();
}

bool inOrder(const std::vector<std::string>& all, const std::string& first,
             const std::string& then) {
  const auto at = std::find(all.begin(), all.end(), first);
  return at != all.end() && std::find(at, all.end(), then) != all.end();
}

bool waitForLine(const fs::path& log, const std::string& line) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (contains(lines(log), line)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A game published by the publisher tool, nginx serving it, and the one game
// folder of this Wine prefix emptied before and after.
class WindowsLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string key = requiredEnv("SOLVANE_DEV_PRIVATE_KEY");
    if (key.empty()) GTEST_SKIP() << "this build carries an outside public key";
    fs::remove_all(fs::path(gameFolder()));
    writeRecordingProgram(root_ / "game-src" / "Solvane.exe");
    writeFile(root_ / "game-src" / "data" / "map.pak", std::string(200000, 'm'));
    const ProgramOutcome publish =
        runProgram(builtProgram("tools/publisher/solvane-publish"),
                   {"release", "--game", (root_ / "game-src").string(), "--version", "1.0.0",
                    "--key", pathFromHost(key).string(), "--out", (root_ / "site").string()});
    ASSERT_EQ(publish.exitCode, 0) << publish.err;
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(fs::path(gameFolder()), ignored);
  }

  void serve() { server_ = std::make_unique<NginxServer>(root_ / "site"); }

  // The launcher with its status log and the game's record under `name`.
  std::unique_ptr<LauncherProcess> start(const std::string& name,
                                         const std::wstring& arguments = {}) {
    const fs::path home = root_ / name;
    fs::create_directories(home);
    environment_.clear();
    environment_.push_back(
        std::make_unique<ScopedEnv>("SOLVANE_STATUS_LOG", (home / "status.log").string()));
    environment_.push_back(
        std::make_unique<ScopedEnv>(kRecordFileVariable, (home / "record").string()));
    environment_.push_back(std::make_unique<ScopedEnv>(
        "SOLVANE_TEST_SERVER", server_ ? server_->baseUrl() : "https://localhost:1"));
    environment_.push_back(
        std::make_unique<ScopedEnv>("SOLVANE_TEST_CA", testCertificates().caFile.string()));
    environment_.push_back(
        std::make_unique<ScopedEnv>("SOLVANE_TEST_QUIT_TRIGGER", (home / "quit-now").string()));
    environment_.push_back(
        std::make_unique<ScopedEnv>("SOLVANE_TEST_REPAIR_TRIGGER", trigger(name).string()));
    auto launcher =
        std::make_unique<LauncherProcess>(pathFromHost(SOLVANE_LAUNCHER_UNDER_TEST), arguments);
    EXPECT_TRUE(launcher->started());
    return launcher;
  }

  fs::path log(const std::string& name) const { return root_ / name / "status.log"; }
  void quit(const std::string& name) { writeFile(root_ / name / "quit-now", ""); }
  fs::path trigger(const std::string& name) const { return root_ / name / "repair-now"; }

  TempDir root_;
  std::unique_ptr<NginxServer> server_;
  std::vector<std::unique_ptr<ScopedEnv>> environment_;
};

HWND launcherWindow() {
  const std::wstring name(TextTable::InstanceName);
  return FindWindowW(name.c_str(), nullptr);
}

TEST_F(WindowsLauncher, InstallsStartsTheGameInItsFolderThenFindsItUpToDate) {
  serve();
  auto first = start("first");
  EXPECT_EQ(first->waitForExit(), 0u) << readFile(log("first"));
  const auto firstLog = lines(log("first"));
  EXPECT_TRUE(contains(firstLog, "window\tshown")) << readFile(log("first"));
  EXPECT_TRUE(inOrder(firstLog, kUpdated, kStarted)) << readFile(log("first"));
  const auto record = waitForRecord(root_ / "first" / "record");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->arguments, std::vector<std::string>{"-"});
  EXPECT_EQ(fs::path(record->workingDirectory), fs::path(gameFolder()));
  EXPECT_EQ(readFile(fs::path(gameFolder()) / "data" / "map.pak"), std::string(200000, 'm'));
  EXPECT_NE(readFile(fs::path(gameFolder()) / "launcher.ini").find("launcher="), std::string::npos);

  auto second = start("second");
  EXPECT_EQ(second->waitForExit(), 0u) << readFile(log("second"));
  const auto secondLog = lines(log("second"));
  EXPECT_TRUE(inOrder(secondLog, kAlreadyLatest, kStarted)) << readFile(log("second"));
  EXPECT_FALSE(contains(secondLog, kUpdated));
  EXPECT_TRUE(waitForRecord(root_ / "second" / "record"));
}

TEST_F(WindowsLauncher, ASecondStartHandsOverAndAnIgnoringOneRunsBeside) {
  // No server: the first launcher stops on the failure and waits with Repair.
  auto first = start("first");
  ASSERT_TRUE(waitForLine(log("first"), kConnectFailed)) << readFile(log("first"));
  ASSERT_TRUE(waitForLine(log("first"), "window\tshown"));
  HWND window = launcherWindow();
  ASSERT_NE(window, nullptr);
  // The tray menu as the tick left it: Repair offered, StartGame not (nothing installed).
  EXPECT_EQ(SendMessageW(window, desktop::kMenuStateMessage, 0, 0), 2);
  ShowWindow(window, SW_HIDE);

  auto second = start("second");
  EXPECT_EQ(second->waitForExit(), 0u);
  EXPECT_TRUE(contains(lines(log("second")), "instance\thanded over")) << readFile(log("second"));
  EXPECT_FALSE(contains(lines(log("second")), "window\tshown"));
  EXPECT_TRUE(IsWindowVisible(window)) << "the hidden first window is shown again";
  EXPECT_FALSE(first->waitForExit(0)) << "the first launcher goes on";

  auto beside = start("beside", L"-ignoreinstances");
  EXPECT_TRUE(waitForLine(log("beside"), kConnectFailed)) << readFile(log("beside"));
  EXPECT_TRUE(contains(lines(log("beside")), "window\tshown"));
  EXPECT_FALSE(beside->waitForExit(0));

  quit("beside");
  EXPECT_EQ(beside->waitForExit(), 0u);
  quit("first");
  EXPECT_EQ(first->waitForExit(), 0u);
}

// Whether the tray holds the launcher's icon: only an icon that is there can
// be modified.
bool trayHasIcon(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = 0;
  data.uFlags = NIF_TIP;
  wcscpy(data.szTip, L"probe");
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

TEST_F(WindowsLauncher, AFailureWaitsWithRepairWhichThenSucceeds) {
  // One archive is missing from the server: the download fails.
  const fs::path archive =
      root_ / "site" / "patch" / std::to_string(0x10000000) / "files" / "data" / "map.pak.gz";
  ASSERT_TRUE(fs::exists(archive));
  fs::rename(archive, root_ / "map.pak.gz");
  serve();
  auto launcher = start("home");
  ASSERT_TRUE(waitForLine(log("home"), "13\tSome files had download issues."))
      << readFile(log("home"));
  ASSERT_TRUE(waitForLine(
      log("home"),
      "balloon\tPlease click on tray menu, try to repair it or ignore error and launch game!"));
  HWND window = launcherWindow();
  ASSERT_NE(window, nullptr);
  // Repair only: the installed files are not all there.
  EXPECT_EQ(SendMessageW(window, desktop::kMenuStateMessage, 0, 0), 2);
  EXPECT_FALSE(launcher->waitForExit(0)) << "a failure leaves the launcher waiting";

  // The notification area is re-created: the icon comes back.
  ASSERT_TRUE(trayHasIcon(window));
  NOTIFYICONDATAW gone{};
  gone.cbSize = sizeof(gone);
  gone.hWnd = window;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &gone));
  ASSERT_FALSE(trayHasIcon(window));
  SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(trayHasIcon(window));

  fs::rename(root_ / "map.pak.gz", archive);
  writeFile(trigger("home"), "");
  EXPECT_EQ(launcher->waitForExit(), 0u);
  const auto shown = lines(log("home"));
  EXPECT_TRUE(inOrder(shown, "13\tSome files had download issues.", kUpdated))
      << readFile(log("home"));
  EXPECT_TRUE(inOrder(shown, kUpdated, kStarted));
  EXPECT_EQ(readFile(fs::path(gameFolder()) / "data" / "map.pak"), std::string(200000, 'm'));
}

TEST_F(WindowsLauncher, UninstallRemovesTheGameWithoutAWindow) {
  serve();
  auto install = start("install");
  ASSERT_EQ(install->waitForExit(), 0u) << readFile(log("install"));
  ASSERT_TRUE(fs::exists(fs::path(gameFolder()) / "data" / "map.pak"));

  auto uninstall = start("uninstall", L"-uninstall");
  EXPECT_EQ(uninstall->waitForExit(), 0u);
  EXPECT_FALSE(fs::exists(fs::path(gameFolder()) / "data" / "map.pak"));
  EXPECT_FALSE(fs::exists(fs::path(gameFolder()) / "Solvane.exe"));
  // Neither a window nor the tray: nothing of the desktop was noted.
  EXPECT_FALSE(contains(lines(log("uninstall")), "window\tshown"));
  EXPECT_FALSE(contains(lines(log("uninstall")), "tray\tadded"));
}

}  // namespace
}  // namespace solvane::test
