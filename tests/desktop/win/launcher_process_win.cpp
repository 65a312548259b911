/*
 * Runs a launcher as a child process against a small game that the fixture publishes and serves
 * through nginx. SetUp clears away the earlier game and writes the game's source folder; publish
 * turns that folder into a release, and serve has to come before start, which passes the server's
 * address to the child through the environment. LauncherProcess owns the process handle, and its
 * destructor ends a child that still runs.
 */
#include "launcher_process_win.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <thread>

#include "core/text_table.h"
#include "game/install_locations.h"
#include "support/recording_program.h"
#include "support/tls_fixture.h"

namespace solvane::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

LauncherProcess::LauncherProcess(const fs::path& program, const std::wstring& arguments,
                                 const std::wstring& desktop) {
  std::wstring commandLine = L"\"" + program.wstring() + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  // lpDesktop takes a pointer to writable text, hence the copy, which has to live until
  // CreateProcessW returns. Left null, the child uses this process's desktop.
  std::wstring desktopName = desktop;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  if (!desktopName.empty()) startup.lpDesktop = desktopName.data();
  PROCESS_INFORMATION info{};
  // On failure process_ stays empty: waitForExit then returns nothing and the destructor has
  // nothing to end.
  if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &startup, &info)) {
    CloseHandle(info.hThread);
    process_.reset(info.hProcess);
  }
}

LauncherProcess::~LauncherProcess() {
  if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_.get(), 99);
    // TerminateProcess only starts the ending; the wait makes sure the process is gone before the
    // test goes on to delete its files.
    WaitForSingleObject(process_.get(), INFINITE);
  }
}

std::optional<DWORD> LauncherProcess::waitForExit(DWORD limitMs) {
  // Running past the limit does not end the process, so a caller may wait again.
  if (!process_ || WaitForSingleObject(process_.get(), limitMs) != WAIT_OBJECT_0) return {};
  DWORD code = 0;
  GetExitCodeProcess(process_.get(), &code);
  return code;
}

HWND launcherWindow() {
  const std::wstring name(TextTable::InstanceName);
  // The name is matched against the window class; the null title accepts any title.
  return FindWindowW(name.c_str(), nullptr);
}

void WindowsLauncher::SetUp() {
  privateKey_ = requiredEnv("SOLVANE_DEV_PRIVATE_KEY");
  // This returns from this SetUp alone, so a derived SetUp has to check IsSkipped() before going
  // on.
  if (privateKey_.empty()) GTEST_SKIP() << "this build carries an outside public key";
  // A launcher left from an earlier test would take every start over.
  for (int i = 0; i < 600 && launcherWindow() != nullptr; ++i) Sleep(100);
  ASSERT_EQ(launcherWindow(), nullptr) << "a launcher of an earlier test still runs";
  // This overload throws on failure, unlike the one in TearDown, so no test begins on top of an
  // earlier game folder.
  fs::remove_all(fs::path(gameFolder()));
  writeRecordingProgram(root_ / "game-src" / "Solvane.exe");
  writeFile(root_ / "game-src" / "data" / "map.pak", std::string(200000, 'm'));
}

void WindowsLauncher::TearDown() {
  std::error_code ignored;
  fs::remove_all(fs::path(gameFolder()), ignored);
}

void WindowsLauncher::publish(const std::vector<std::string>& more) {
  std::vector<std::string> arguments{"release",
                                     "--game",
                                     (root_ / "game-src").string(),
                                     "--version",
                                     "1.0.0",
                                     "--key",
                                     pathFromHost(privateKey_).string(),
                                     "--out",
                                     (root_ / "site").string()};
  arguments.insert(arguments.end(), more.begin(), more.end());
  const ProgramOutcome run = runProgram(builtProgram("tools/publisher/solvane-publish"), arguments);
  ASSERT_EQ(run.exitCode, 0) << run.err;
}

void WindowsLauncher::publishWith(const std::string& name, const std::string& bytes) {
  // The file stays in the source folder, so later releases of the same test carry it too, still as
  // version 1.0.0.
  writeFile(root_ / "game-src" / "data" / name, bytes);
  publish();
}

void WindowsLauncher::serve(const std::string& extraDirectives) {
  server_ = std::make_unique<NginxServer>(root_ / "site",
                                          NginxOptions{.extraDirectives = extraDirectives});
}

std::unique_ptr<LauncherProcess> WindowsLauncher::start(const std::string& name,
                                                        const std::wstring& arguments,
                                                        const fs::path& program,
                                                        const std::wstring& desktop) {
  const fs::path home = root_ / name;
  fs::create_directories(home);
  // The child inherits this process's environment when it is created, so the variables must be set
  // before the LauncherProcess below. Those of the previous start are dropped first, so that two
  // sets never overlap.
  environment_.clear();
  const auto set = [this](const char* variable, const std::string& value) {
    environment_.push_back(std::make_unique<ScopedEnv>(variable, value));
  };
  set("SOLVANE_STATUS_LOG", log(name).string());
  set(kRecordFileVariable, (home / "record").string());
  set("SOLVANE_TEST_SERVER", server_ ? server_->baseUrl() : "https://localhost:1");
  set("SOLVANE_TEST_CA", testCertificates().caFile.string());
  set("SOLVANE_TEST_QUIT_TRIGGER", (home / "quit-now").string());
  set("SOLVANE_TEST_REPAIR_TRIGGER", trigger(name).string());
  auto launcher = std::make_unique<LauncherProcess>(
      program.empty() ? pathFromHost(SOLVANE_LAUNCHER_UNDER_TEST) : program, arguments, desktop);
  // Not fatal, so the caller gets an object even when the start failed.
  EXPECT_TRUE(launcher->started());
  return launcher;
}

}  // namespace solvane::test
