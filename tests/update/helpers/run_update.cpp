// Runs one update of a game folder against one server, the way the
// launcher's worker does, so that a test can stop it at any system call:
//   solvane-run-update <server base URL> <CA file> <game folder>
// Exits 0 when the game was updated or found up to date, 1 otherwise.

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "net/http_client.h"
#include "platform/contained_files.h"
#include "platform/files.h"
#include "update/update_worker.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  solvane::initHttpLibrary();
  solvane::UpdateTask task;
  std::ifstream ca(argv[2], std::ios::binary);
  std::ostringstream caText;
  caText << ca.rdbuf();
  solvane::HttpClient http(solvane::kStallTimeoutMs, caText.str());
  solvane::WorkerEnvironment environment;
  environment.servers = {argv[1]};
  const std::filesystem::path folder(argv[3]);
  environment.gameRoot =
      std::make_shared<const solvane::platform::HeldRoot>(solvane::platform::HeldRoot::hold(
          folder.parent_path().wstring(), folder.filename().wstring(), true));
  environment.pause = [](std::chrono::milliseconds) {};
  environment.freeBytes = solvane::platform::freeBytesForUser;
  environment.flushFiles = solvane::platform::flushFileSystemOf;
  solvane::runUpdateWorker(task, http, environment);
  const solvane::UpdateState state = task.state;
  return state == solvane::UpdateState::GameUpdated || state == solvane::UpdateState::UpToDate ? 0
                                                                                               : 1;
}
