#include "support/windows_fixture_win.h"

#include <winioctl.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/text_conversion.h"
#include "support/test_support.h"

namespace solvane::wintest {

namespace {

using namespace std::chrono_literals;

// The mount-point form of REPARSE_DATA_BUFFER (ntifs.h, not in user headers).
struct MountPointReparseBuffer {
  DWORD reparseTag;
  WORD reparseDataLength;
  WORD reserved;
  WORD substituteNameOffset;
  WORD substituteNameLength;
  WORD printNameOffset;
  WORD printNameLength;
  // Holds both names one after the other, each with its terminator. The offsets and lengths above
  // count bytes from the start of this array, not characters.
  wchar_t pathBuffer[1024];
};

bool makeJunction(const fs::path& link, const fs::path& target) {
  const std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
  const std::wstring print = fs::absolute(target).wstring();
  // The 2 stands for the two terminators. The limit also keeps the byte counts, at most 2048, well
  // inside a WORD.
  if (substitute.size() + print.size() + 2 > 1024) throw std::runtime_error("target too long");
  if (!CreateDirectoryW(link.c_str(), nullptr)) throw std::runtime_error("cannot create link");
  // Backup semantics are needed to open a folder at all; the reparse flag opens the folder itself
  // rather than whatever it may lead to.
  HANDLE folder = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open link");
  MountPointReparseBuffer buffer{};
  buffer.reparseTag = IO_REPARSE_TAG_MOUNT_POINT;
  const auto substituteBytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  const auto printBytes = static_cast<WORD>(print.size() * sizeof(wchar_t));
  std::memcpy(buffer.pathBuffer, substitute.c_str(), substituteBytes + sizeof(wchar_t));
  std::memcpy(buffer.pathBuffer + substitute.size() + 1, print.c_str(),
              printBytes + sizeof(wchar_t));
  buffer.substituteNameLength = substituteBytes;
  // For the target C:\t the substitute name has 8 characters (16 bytes) and the print name 4 (8
  // bytes), so the print name starts at byte 18. The data length is 8 + 16 + 8 + 4 = 36, and the
  // call passes 44 with the 8-byte header.
  buffer.printNameOffset = static_cast<WORD>(substituteBytes + sizeof(wchar_t));
  buffer.printNameLength = printBytes;
  buffer.reparseDataLength =
      static_cast<WORD>(8 + substituteBytes + printBytes + 2 * sizeof(wchar_t));
  DWORD returned = 0;
  const BOOL made = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, &buffer,
                                    buffer.reparseDataLength + 8u, nullptr, 0, &returned, nullptr);
  // Read before CloseHandle and RemoveDirectoryW, which may overwrite it.
  const DWORD error = GetLastError();
  CloseHandle(folder);
  // The empty folder must go, or the later ln would put its link inside it instead of at this
  // name.
  if (!made) RemoveDirectoryW(link.c_str());
  if (!made && error != ERROR_NOT_SUPPORTED) throw std::runtime_error("junction refused");
  return made;
}

std::vector<std::wstring> linesOf(const std::string& text) {
  std::vector<std::wstring> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(toWide(line));
  return lines;
}

}  // namespace

bool underWine() {
  // Wine's ntdll exports this function and the Windows one does not.
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

FolderLink plantFolderLink(const fs::path& link, const fs::path& target) {
  if (makeJunction(link, target)) return FolderLink::Junction;
  if (!underWine()) throw std::runtime_error("no junction made");
  if (test::runCommand("ln -s " + test::shellQuote(test::hostPath(target)) + " " +
                       test::shellQuote(test::hostPath(link))) != 0) {
    throw std::runtime_error("no link made");
  }
  const DWORD attributes = GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    throw std::runtime_error("the link shows no reparse point");
  }
  return FolderLink::WineUnixLink;
}

void copyStandIn(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::copy_file(SOLVANE_STAND_IN, path, fs::copy_options::overwrite_existing);
}

std::optional<StandInRecord> waitForRecord(const fs::path& path) {
  // The record appears whole, renamed into place, but the rename's own handle
  // on it (opened for deletion) refuses readers until the stand-in closes it:
  // look again until it reads.
  for (int i = 0; i < 600; ++i) {
    if (fs::exists(path)) {
      std::vector<std::wstring> lines;
      try {
        lines = linesOf(test::readFile(path));
      } catch (const std::runtime_error&) {
        // Still being written: the next round reads it.
      }
      // A failed read leaves the list empty, so it counts as not ready and is tried again.
      if (lines.size() == 4) {
        return StandInRecord{lines[0], lines[1], lines[2],
                             std::wcstoul(lines[3].c_str(), nullptr, 10)};
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// The event is manual-reset and starts unset, and it exists before the process that is given its
// name.
RunningStandIn::RunningStandIn(const fs::path& program, const fs::path& record)
    : hold_(L"solvane-hold-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64())),
      release_(CreateEventW(nullptr, TRUE, FALSE, hold_.c_str())) {
  const test::ScopedEnv holdVariable("SOLVANE_STAND_IN_HOLD", toUtf8(hold_));
  const test::ScopedEnv recordVariable("SOLVANE_STAND_IN_RECORD", toUtf8(record.wstring()));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // CreateProcessW may write into the command line, so it needs a mutable buffer; the quotes keep
  // a path with blanks together.
  std::wstring commandLine = L"\"" + program.wstring() + L"\"";
  started_ = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &process_);
  // Running once it has written its record: its modules are known by then.
  started_ = started_ && waitForRecord(record);
}

RunningStandIn::~RunningStandIn() {
  // Set before the wait, which would otherwise run its full 30 seconds against a held process.
  SetEvent(release_);
  // Stays null from the zeroed structure when the process could not be created.
  if (process_.hProcess) {
    WaitForSingleObject(process_.hProcess, 30000);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  CloseHandle(release_);
}

}  // namespace solvane::wintest
