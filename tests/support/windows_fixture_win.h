#pragma once

// Helpers for the Windows-only tests: links in a game folder and the stand-in
// program (temporary folders, whole files, environment: support/test_support.h).

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/contained_files.h"

namespace solvane::wintest {

namespace fs = std::filesystem;

// True when the tests run under wine rather than on Windows.
bool underWine();

enum class FolderLink {
  // A junction: a reparse point the system shows on the link's own handle.
  Junction,
  // Wine makes no junctions or symbolic links; a Unix symbolic link is what
  // it offers instead. Its folder listing shows a reparse point, but every
  // handle, rename and removal reaches the link's target.
  WineUnixLink,
};
// Plants a link at `link` to the existing folder `target`.
FolderLink plantFolderLink(const fs::path& link, const fs::path& target);

// The stand-in program (programs/stand_in_win.cpp) copied to `path`.
void copyStandIn(const fs::path& path);

// How the stand-in was started, as it recorded it.
struct StandInRecord {
  std::wstring commandLine;
  std::wstring workingFolder;
  std::wstring ownPath;  // platform::ownExecutablePath() in the stand-in
  DWORD integrityLevel = 0;
};
// Waits (up to 30 s) for the stand-in's record at `path`; nothing if none came.
std::optional<StandInRecord> waitForRecord(const fs::path& path);

// The stand-in started from `program`, recording to `record`, and held
// running (its record written) until the object goes.
class RunningStandIn {
 public:
  RunningStandIn(const fs::path& program, const fs::path& record);
  ~RunningStandIn();
  RunningStandIn(const RunningStandIn&) = delete;
  RunningStandIn& operator=(const RunningStandIn&) = delete;

  bool started() const { return started_; }
  DWORD id() const { return process_.dwProcessId; }

 private:
  std::wstring hold_;
  HANDLE release_;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

}  // namespace solvane::wintest
