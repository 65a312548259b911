/*
 * Supplies the Windows side of the fixture: a held client process in the real game folder and a
 * file lock that makes reading fail. The client's constructor writes and starts the program; stop
 * ends it, and the destructor then removes what the constructor made.
 */
#include <windows.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "game/install_locations.h"
#include "support/recording_program.h"
#include "update_fixture.h"

namespace solvane::test {

namespace fs = std::filesystem;

std::wstring workerGameFolder(const fs::path& expected) { return expected.wstring(); }

struct RunningClient::Process {
  TempDir records;
  fs::path file;
  bool createdFolder = false;
  PROCESS_INFORMATION info{};
};

RunningClient::RunningClient(const WorkerRun&) : process_(std::make_unique<Process>()) {
  const fs::path folder(solvane::gameFolder());
  // True only if the folder was missing before, so the destructor leaves a folder it did not make.
  process_->createdFolder = fs::create_directories(folder);
  process_->file = folder / "Solvane.exe";
  writeRecordingProgram(process_->file);
  // Held until stop(): the release file never comes.
  const ScopedEnv record(kRecordFileVariable, (process_->records / "record").string());
  // The child inherits both variables when it is created, so they may be reset once the
  // constructor ends.
  const ScopedEnv hold(kRecordHoldVariable, "1");
  // CreateProcessW may write to the command line, so it gets a buffer of its own.
  std::wstring commandLine = L"\"" + process_->file.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!CreateProcessW(process_->file.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &process_->info)) {
    throw std::runtime_error("cannot start the game client stand-in: error " +
                             std::to_string(GetLastError()));
  }
}

RunningClient::~RunningClient() {
  stop();
  std::error_code ignored;
  fs::remove(process_->file, ignored);
  if (process_->createdFolder) fs::remove(process_->file.parent_path(), ignored);
}

void RunningClient::stop() {
  PROCESS_INFORMATION& info = process_->info;
  // The destructor calls stop again; the cleared info makes that second call do nothing.
  if (!info.hProcess) return;
  TerminateProcess(info.hProcess, 1);
  // Windows does not delete the file of a running program, so the process must be gone first.
  WaitForSingleObject(info.hProcess, INFINITE);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  info = {};
}

int runWhileUnreadable(const fs::path& path, const std::function<int()>& step) {
  // Share mode 0 makes every other attempt to open the file for reading fail until closer releases
  // the handle after the step.
  const HANDLE held =
      CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) return -1;
  const std::unique_ptr<void, decltype(&CloseHandle)> closer(held, &CloseHandle);
  return step();
}

}  // namespace solvane::test
