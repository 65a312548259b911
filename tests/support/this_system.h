#pragma once

// What the tests expect where the Linux and the Windows build differ: the
// error codes the platform layer reports for failures the tests provoke on
// purpose (errno values on Linux, the system's error codes on Windows), a
// device that is always full, and whether a test can plant symbolic links.

namespace solvane::test {

struct ThisSystem {
  int diskFull;       // a write finds no room
  int missingFolder;  // a folder on the path does not exist
  int fileForFolder;  // a file stands where the path needs a folder
  // A program start that finds no file, a folder, or a file that is no program.
  int startMissing;
  int startFolder;
  int startNotAProgram;
  // Every write to it fails for want of room. The Windows build runs under
  // Wine, which reaches Linux's device through the drive of the root folder.
  const wchar_t* fullDevice;
  const char* fullDeviceAsWritten;  // as the system writes that path
  // Wine makes no symbolic links (std::filesystem reports "not supported").
  bool makesSymbolicLinks;
  // A file the launcher holds open for its own writes (a download until its
  // swap) can be neither written nor replaced by others: Windows' sharing
  // modes. Linux has none; its checks come after the fact.
  bool locksHeldFiles;
};

extern const ThisSystem kThisSystem;

// Leaves `code` as the error of this thread's last failed system call, as a
// failing write would (errno on Linux, the thread's last error on Windows).
void leaveSystemError(int code);

}  // namespace solvane::test
