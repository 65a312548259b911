#pragma once

// Solvane.exe as a separate Windows process under Wine, for the tests: a game
// published by the publisher tool, nginx on 127.0.0.1 serving it (through the
// host broker), and a folder per launcher with its status log and the record
// the stand-in game writes when started. The prefix has one game folder; it
// is emptied before and after each test.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/install_locations.h"
#include "platform/unique_handle_win.h"
#include "status_lines.h"
#include "support/nginx_server.h"
#include "support/test_support.h"

namespace solvane::test {

inline const std::string kConnectFailed = "status\t10\tCould not connect to update server!";

// A launcher process; ended by its handle if a test leaves it running.
class LauncherProcess {
 public:
  // On the named desktop; empty: the caller's.
  LauncherProcess(const std::filesystem::path& program, const std::wstring& arguments,
                  const std::wstring& desktop = {});
  ~LauncherProcess();
  LauncherProcess(const LauncherProcess&) = delete;
  LauncherProcess& operator=(const LauncherProcess&) = delete;

  bool started() const { return process_ != nullptr; }
  // The exit code; nothing while it still runs after `limitMs` (a limit that
  // only keeps a hung launcher from hanging the suite).
  std::optional<DWORD> waitForExit(DWORD limitMs = 90000);

 private:
  platform::UniqueHandle process_;
};

// The running launcher's window, found by its class.
HWND launcherWindow();

class WindowsLauncher : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Releases the game (the stand-in and data/map.pak) as version 1.0.0, with
  // more arguments for the publisher.
  void publish(const std::vector<std::string>& more = {});
  // The same with one more file, data/<name>.
  void publishWith(const std::string& name, const std::string& bytes);
  void serve(const std::string& extraDirectives = "");

  // The launcher with its status log, record and triggers under `name`, on
  // the named desktop (empty: the test's own).
  std::unique_ptr<LauncherProcess> start(const std::string& name,
                                         const std::wstring& arguments = {},
                                         const std::filesystem::path& program = {},
                                         const std::wstring& desktop = {});

  // Inside the game folder: elevated, as under Wine, the launcher writes its
  // log nowhere else.
  std::filesystem::path log(const std::string& name) const {
    return std::filesystem::path(gameFolder()) / ("status-" + name + ".log");
  }
  void quit(const std::string& name) { writeFile(root_ / name / "quit-now", ""); }
  std::filesystem::path trigger(const std::string& name) const {
    return root_ / name / "repair-now";
  }

  TempDir root_;
  std::string privateKey_;
  std::unique_ptr<NginxServer> server_;
  std::vector<std::unique_ptr<ScopedEnv>> environment_;
};

}  // namespace solvane::test
