#pragma once

// A stand-in program that writes down how it was started: its arguments and
// working directory, and on Linux its user, groups and session. On Linux it
// is a shell script; on Windows a small program of the test build
// (programs/recording_program_win.cpp) that writes the same record. The record goes
// to the file named by the environment variable SOLVANE_RECORD_FILE, written
// whole and then renamed into place, so a reader never sees half of it.
// With SOLVANE_RECORD_HOLD set it first waits (up to 30 s) for the file
// "<record>.go", so a test can tell that its starter did not wait for it.
//
//   writeRecordingProgram(folder / "Solvane.exe");      // no execute bit
//   ScopedEnv record("SOLVANE_RECORD_FILE", (folder / "record").string());
//   ... start it ...
//   const auto started = waitForRecord(folder / "record");

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace solvane::test {

inline constexpr const char* kRecordFileVariable = "SOLVANE_RECORD_FILE";
inline constexpr const char* kRecordHoldVariable = "SOLVANE_RECORD_HOLD";

struct RecordedStart {
  std::vector<std::string> arguments;  // without the program name
  std::string workingDirectory;
  unsigned uid = 0;  // Linux only, as are the next three
  unsigned gid = 0;
  std::string groups;  // `id -G`: numeric ids separated by blanks
  long session = 0;
  bool released = false;  // "<record>.go" appeared while the program held
  // Windows only: the Administrators group in its token ("enabled",
  // "deny-only", "disabled" or "absent"), the privileges it holds (names,
  // blank-separated) and its integrity level (8192 for medium).
  std::string administrators;
  std::string privileges;
  unsigned long integrity = 0;
};

// Writes the program to `path` (folders included); on Linux with mode 0644,
// as an unpacked download would be.
void writeRecordingProgram(const std::filesystem::path& path);

// Waits (up to 20 s) for the record to appear and reads it; nothing if the
// program never wrote it.
std::optional<RecordedStart> waitForRecord(const std::filesystem::path& record);

}  // namespace solvane::test
