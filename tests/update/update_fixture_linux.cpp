/*
 * Linux versions of the fixture's platform-dependent helpers: the game folder, a running client
 * and files that cannot be read.
 */
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "game/install_locations.h"
#include "platform/files.h"
#include "support/as_nobody_linux.h"
#include "support/server_process.h"
#include "update_fixture.h"

namespace solvane::test {

namespace fs = std::filesystem;

std::wstring workerGameFolder(const fs::path& expected) {
  // The same folder the running-game check derives from XDG_DATA_HOME.
  const std::wstring folder = solvane::gameFolder();
  // A mismatch is recorded as a failure but does not stop the run, which goes on with the
  // product's folder.
  EXPECT_EQ(fs::path(platform::systemPath(folder)), expected);
  return folder;
}

struct RunningClient::Process {
  ServerProcess sleeper;
};

RunningClient::RunningClient(const WorkerRun& run) {
  const fs::path client = run.gameFolder() / "Solvane.exe";
  fs::create_directories(run.gameFolder());
  // Throws if the game folder already has a Solvane.exe, so create the client before one is
  // installed.
  fs::copy_file("/bin/sleep", client);
  process_ = std::make_unique<Process>(
      Process{ServerProcess({client.string(), "600"}, run.gameFolder() / ".." / "client.log")});
}

// Defined here because unique_ptr needs the complete Process to delete it.
RunningClient::~RunningClient() = default;

void RunningClient::stop() { process_->sleeper.stop(); }

int runWhileUnreadable(const fs::path& path, const std::function<int()>& step) {
  if (chmod(path.c_str(), 0) != 0) return -1;
  // The folder holding the file is the game folder, which the launcher takes
  // only from its own user.
  const passwd* nobody = getpwnam("nobody");
  // Ownership must change while still root, before the step drops to nobody.
  if (geteuid() == 0 &&
      (!nobody || chown(path.parent_path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0)) {
    return -1;
  }
  return runUnprivileged(step);
}

int runUnprivileged(const std::function<int()>& step) {
  return geteuid() == 0 ? runAsNobody(step) : step();
}

}  // namespace solvane::test
