// A file another program holds for a moment, as a virus scanner or an indexer
// holds a file just written, without sharing its deletion or its writing:
// the launcher's opens and renames wait for it and then succeed. A file held
// for good still fails, with the system's error kept; a removal alone does
// not wait (what it leaves is a leftover, and the uninstall goes on).

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/contained_files.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "support/test_support.h"
#include "support/windows_fixture_win.h"

namespace solvane::platform {
namespace {

using solvane::test::readFile;
using solvane::test::TempDir;
using solvane::test::writeFile;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What scanners ask for: reading, with others allowed to read (and write).
constexpr DWORD kNoDeleteSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Opens `path` as another program would and lets it go after `heldFor`, on
// a thread of its own.
class OtherProgramHolds {
 public:
  OtherProgramHolds(const fs::path& path, DWORD share, std::chrono::milliseconds heldFor)
      : handle_(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr)),
        release_([this, heldFor] {
          std::this_thread::sleep_for(heldFor);
          CloseHandle(handle_);
        }) {}
  ~OtherProgramHolds() { release_.join(); }
  OtherProgramHolds(const OtherProgramHolds&) = delete;
  OtherProgramHolds& operator=(const OtherProgramHolds&) = delete;
  bool holds() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
  std::thread release_;
};

bool writeAndClose(FilePtr file, const std::string& content) {
  return file && std::fwrite(content.data(), 1, content.size(), file.get()) == content.size() &&
         std::fclose(file.release()) == 0;
}

struct Step {
  const char* what;
  const wchar_t* held;  // the file the other program holds, in the game folder
  DWORD share;          // what the other program shares
  std::function<bool(const fs::path& game)> run;
  const char* file;  // the file whose content shows the step done
  const char* content;
};

TEST(WindowsFilesHeldByAnother, OpensAndRenamesWaitForAFileHeldForASecond) {
  const Step steps[] = {
      {"the finished download renamed over a scanned file", L"a.pak", kNoDeleteSharing,
       [](const fs::path& game) {
         return replaceBelow(test::heldFolder(game), L"a.pak.new", L"a.pak");
       },
       "a.pak", "new"},
      {"the scanned finished download renamed", L"a.pak.new", kNoDeleteSharing,
       [](const fs::path& game) {
         return replaceBelow(test::heldFolder(game), L"a.pak.new", L"a.pak");
       },
       "a.pak", "new"},
      {"launcher.ini written and renamed over a scanned one", L"launcher.ini", kNoDeleteSharing,
       [](const fs::path& game) {
         return replaceFileContentBelow(test::heldFolder(game), L"launcher.ini", "new");
       },
       "launcher.ini", "new"},
      {"a stale file removed and made anew", L"a.pak", kNoDeleteSharing,
       [](const fs::path& game) {
         return writeAndClose(createFileBelow(test::heldFolder(game), L"a.pak"), "new");
       },
       "a.pak", "new"},
      {"a download continued while it is scanned", L"a.pak.new", FILE_SHARE_READ,
       [](const fs::path& game) {
         return writeAndClose(openForResumingBelow(test::heldFolder(game), L"a.pak.new"), "er");
       },
       "a.pak.new", "newer"},
      {"a file read while held without any sharing", L"a.pak", 0,
       [](const fs::path& game) {
         return static_cast<bool>(openForReadingBelow(test::heldFolder(game), L"a.pak").file);
       },
       "a.pak", "old"},
      {"the launcher swapped while it is scanned", L"Solvane.exe", kNoDeleteSharing,
       [](const fs::path& game) {
         return replaceKeepingBackup((game / "Solvane.exe").wstring(),
                                     (game / "a.pak.new").wstring(),
                                     (game / "old_launcher.bak").wstring());
       },
       "Solvane.exe", "new"},
  };
  for (const Step& step : steps) {
    TempDir game;
    writeFile(game / "a.pak", "old");
    writeFile(game / "a.pak.new", "new");
    writeFile(game / "launcher.ini", "old");
    writeFile(game / "Solvane.exe", "old");
    const OtherProgramHolds holder(game / step.held, step.share, 1s);
    ASSERT_TRUE(holder.holds()) << step.what;
    EXPECT_TRUE(step.run(game.path())) << step.what << ": error " << currentSystemError();
    EXPECT_EQ(readFile(game / step.file), step.content) << step.what;
  }
}

TEST(WindowsFilesHeldByAnother, AFileHeldForGoodStillFailsWithTheSharingViolation) {
  TempDir game;
  writeFile(game / "a.pak", "old");
  writeFile(game / "a.pak.new", "new");
  HANDLE held = CreateFileW((game / "a.pak").c_str(), GENERIC_READ, kNoDeleteSharing, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(replaceBelow(test::heldFolder(game.path()), L"a.pak.new", L"a.pak"));
  EXPECT_EQ(currentSystemError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(removeFileBelow(test::heldFolder(game.path()), L"a.pak"));
  EXPECT_EQ(currentSystemError(), ERROR_SHARING_VIOLATION);
  CloseHandle(held);
  EXPECT_EQ(readFile(game / "a.pak"), "old");
  EXPECT_EQ(readFile(game / "a.pak.new"), "new");
}

}  // namespace
}  // namespace solvane::platform
