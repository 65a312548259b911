#pragma once

// The whole launcher as a separate process: a game published by the publisher
// tool, nginx on 127.0.0.1 serving it, and a home folder per launcher with its
// status log, its output and the record the stand-in game writes when started.
// Shared by the offscreen process tests and the tests on a real X server.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "status_lines.h"
#include "support/nginx_server.h"
#include "support/test_support.h"

namespace solvane::test {

// Limit that only stops a hung launcher from hanging the suite.
inline constexpr std::chrono::seconds kRunLimit{60};

struct Exit {
  bool ended = false;
  int code = -1;
};

// Environment changes: a value sets the variable, nullopt removes it.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// A program started with this process's environment plus `changes`, its
// standard output going to `output` and its standard error to `errors` (the
// same file when empty). Killed by its pid if a test leaves it running.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& arguments, const EnvironmentChanges& changes,
               const std::filesystem::path& output, const std::filesystem::path& errors = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  Exit waitForExit(std::chrono::steady_clock::duration limit = kRunLimit);

 private:
  pid_t pid_ = -1;
};

inline const std::string kRepairHint =
    "balloon\tPlease click on tray menu, try to repair it or ignore error and launch game!";

// A published game, an nginx serving it, and a home for the launcher.
class LauncherWorld : public ::testing::Test {
 protected:
  void SetUp() override;

  void publish(const std::string& version, const std::string& extra = "");
  void serve(NginxOptions options = {});

  // The launcher's environment for `home`: offscreen, no display. Every
  // launcher of one test shares a login session (the runtime folder); tests
  // running side by side do not see each other.
  virtual EnvironmentChanges environment(const std::filesystem::path& home) const;

  std::unique_ptr<ChildProcess> start(const std::filesystem::path& home,
                                      std::vector<std::string> arguments = {},
                                      const EnvironmentChanges& extra = {},
                                      std::string program = SOLVANE_LAUNCHER_UNDER_TEST);

  // The login session's runtime folder: the test's own, private.
  std::filesystem::path runtimeFolder() const { return root_ / "run"; }
  std::filesystem::path gameFolder(const std::filesystem::path& home) const {
    return home / "data" / "Solvane";
  }
  // The archive of `file` (a path below the game folder) in the published version 1.0.0.
  std::filesystem::path publishedArchive(const std::string& file) const;

  TempDir root_;
  std::string privateKey_;
  std::unique_ptr<NginxServer> server_;
};

}  // namespace solvane::test
