// The file-system calls of the platform layer on Windows: wide and
// non-ASCII paths with either separator, 64-bit lengths, file identity under
// every spelling of a name, and the swap of a running program's file.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <gtest/gtest.h>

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

// This is 4294967301. Cut down to 32 bits it becomes 5, which is exactly the length of the prefix
// "hello", so a truncated size would look believable instead of absurd.
constexpr std::uint64_t kOverFourGiB = (std::uint64_t{1} << 32) + 5;

// A sparse file of `length` bytes that starts with `prefix`: no disk space
// beyond the prefix.
void makeSparseFile(const fs::path& path, std::string_view prefix, std::uint64_t length) {
  // The assertions below return from this helper alone and not from the test that calls it; the
  // test goes on and fails at its own checks.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD returned = 0;
  // Must come before the file is lengthened, so that the system need not allocate the empty range.
  ASSERT_TRUE(DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr));
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, prefix.data(), static_cast<DWORD>(prefix.size()), &written, nullptr));
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(length);
  // SetEndOfFile sets the length at the current position, so the pointer is first moved from the
  // end of the prefix to the wanted length.
  ASSERT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(file));
  CloseHandle(file);
}

// Returns the file's access list as text in the system's descriptor notation, so that two lists
// can be compared as strings. A list that cannot be read gives an empty string.
std::string accessListOf(const fs::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  wchar_t* text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                       DACL_SECURITY_INFORMATION, &text, nullptr);
  // If the conversion fails, text stays null and the result is empty; LocalFree accepts null.
  const std::wstring result = text ? text : L"";
  LocalFree(text);
  LocalFree(descriptor);
  // Narrowing character by character is enough because this notation consists of ASCII characters.
  return std::string(result.begin(), result.end());
}

// Puts exactly the given list on the file. Returns false if the text cannot be parsed or the
// system refuses the change.
bool setAccessList(const fs::path& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return false;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  // The list points into the descriptor and is no copy, so the descriptor may be freed only after
  // the list has been applied.
  GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted);
  // The PROTECTED flag stops the folder's entries from being inherited, so the file carries only
  // the entries of the given text, even where that text has no P.
  const DWORD error =
      SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, list, nullptr);
  LocalFree(descriptor);
  return error == ERROR_SUCCESS;
}

// Reads through openFile, the function under test, where readFile would go round it. A null file
// ends the loop at once and gives an empty string.
std::string contentOfFile(const std::wstring& path) {
  const FilePtr in = openFile(path, "rb");
  std::string content;
  for (int c; in && (c = std::fgetc(in.get())) != EOF;) content.push_back(static_cast<char>(c));
  return content;
}

TEST(WindowsFiles, LauncherPathsWithEitherSeparatorAndAnyCharacterReachTheSystem) {
  TempDir dir;
  const std::wstring folder = dir.wide() + L"/Tr\u00f2 ch\u01a1i";
  const std::wstring file = folder + L"/sub/../b\u1ea3n.txt";
  ASSERT_EQ(createOneDirectory(folder), CreateDirectoryOutcome::Created);
  {
    // The inner scope closes the file before the later checks read it, so that the buffered
    // "hello" has reached the system.
    const FilePtr out = openFile(folder + L"/b\u1ea3n.txt", "wb");
    ASSERT_TRUE(out);
    ASSERT_EQ(std::fwrite("hello", 1, 5, out.get()), 5u);
  }
  // Every slash becomes a backslash, and a separator at the end is kept.
  EXPECT_EQ(systemPath(L"a/b\\c/"), L"a\\b\\c\\");
  EXPECT_EQ(fileKind(folder), FileKind::Directory);
  EXPECT_EQ(fileKind(folder + L"/b\u1ea3n.txt"), FileKind::File);
  const std::wstring resolved = dir.wide() + L"\\Tr\u00f2 ch\u01a1i\\b\u1ea3n.txt";
  // The "." part disappears and the separators become backslashes, while the letters outside ASCII
  // remain as they were.
  EXPECT_EQ(resolvedPath(folder + L"/./b\u1ea3n.txt"), resolved);
  EXPECT_EQ(readFile(resolved), "hello");

  // ".." is taken by name here: the missing folder sub costs nothing.
  EXPECT_EQ(contentOfFile(file), "hello");
  EXPECT_FALSE(openFile(folder + L"/missing/b\u1ea3n.txt", "rb"));
  // The two errors are kept apart: a missing folder on the way gives ERROR_PATH_NOT_FOUND, a
  // missing file in an existing folder ERROR_FILE_NOT_FOUND. Each is read directly after the call
  // that failed.
  EXPECT_EQ(currentSystemError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(openFile(folder + L"/missing.txt", "rb"));
  EXPECT_EQ(currentSystemError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(fileKind(folder + L"/missing.txt"), FileKind::Missing);
  // A path that does not exist has no resolved form, and the empty string says so.
  EXPECT_EQ(resolvedPath(folder + L"/missing.txt"), L"");
  EXPECT_FALSE(openFile(folder, "rb")) << "a folder is no file to read";
}

TEST(WindowsFiles, CreatesRenamesAndRemovesAsTheLauncherExpects) {
  TempDir dir;
  const std::wstring a = dir.wide() + L"\\a";
  EXPECT_EQ(createOneDirectory(a), CreateDirectoryOutcome::Created);
  EXPECT_EQ(createOneDirectory(a), CreateDirectoryOutcome::AlreadyExists);
  // One level is made at a time: the parent is missing and is not created on the way.
  EXPECT_EQ(createOneDirectory(dir.wide() + L"\\missing\\b"), CreateDirectoryOutcome::Failed);
  // A drive root answers with one of the two outcomes createDirectories tolerates.
  const auto root = createOneDirectory(L"C:");
  EXPECT_TRUE(root == CreateDirectoryOutcome::AlreadyExists ||
              root == CreateDirectoryOutcome::AccessDenied);

  writeFile(dir / "a" / "inside.txt", "in");
  EXPECT_FALSE(removeFile(a)) << "never a folder";
  EXPECT_TRUE(fs::is_directory(dir / "a"));

  writeFile(dir / "old.txt", "old");
  writeFile(dir / "new.txt", "new");
  // renameFile must not overwrite an existing target, whereas replaceFile below does so with the
  // same pair of files.
  EXPECT_FALSE(renameFile(dir.wide() + L"\\new.txt", dir.wide() + L"\\old.txt"));
  EXPECT_EQ(readFile(dir / "old.txt"), "old");
  EXPECT_TRUE(replaceFile(dir.wide() + L"\\new.txt", dir.wide() + L"/old.txt"));
  EXPECT_EQ(readFile(dir / "old.txt"), "new");
  EXPECT_FALSE(fs::exists(dir / "new.txt"));
  // old.txt now holds "new" from the replacement, and this is the content that arrives as
  // moved.txt.
  EXPECT_TRUE(renameFile(dir.wide() + L"\\old.txt", dir.wide() + L"\\a\\moved.txt"));
  EXPECT_EQ(readFile(dir / "a" / "moved.txt"), "new");

  EXPECT_TRUE(removeFile(dir.wide() + L"/a/moved.txt"));
  EXPECT_TRUE(removeFile(dir.wide() + L"/a/inside.txt"));
  // The file is already gone, and removing a missing file counts as failure.
  EXPECT_FALSE(removeFile(dir.wide() + L"/a/inside.txt"));
}

TEST(WindowsFiles, LengthsBeyondFourGiBStayWhole) {
  TempDir dir;
  makeSparseFile(dir / "big.pak", "hello", kOverFourGiB);
  const FilePtr file = openFile(dir.wide() + L"\\big.pak", "rb");
  ASSERT_TRUE(file);
  // The size comes from the open file and must be the full 4294967301 bytes, although only the
  // first five were written.
  EXPECT_EQ(openFileSize(file.get()), kOverFourGiB);
}

// The identity belongs to the file and not to its path or content: a hard link shares it, while
// copy.exe with the same bytes has one of its own.
TEST(WindowsFiles, AFileHasOneIdentityUnderEverySpellingOfItsName) {
  TempDir dir;
  writeFile(dir / "Launcher File.exe", "program");
  writeFile(dir / "copy.exe", "program");
  ASSERT_TRUE(CreateHardLinkW((dir / "second name.exe").c_str(),
                              (dir / "Launcher File.exe").c_str(), nullptr));
  const std::wstring path = dir.wide() + L"\\Launcher File.exe";
  const auto identity = fileIdentity(path);
  // Without this check the comparisons below could hold between two empty results.
  ASSERT_TRUE(identity);
  // Differs from the original in letter case and in the separator.
  EXPECT_EQ(fileIdentity(dir.wide() + L"/LAUNCHER FILE.EXE"), identity);
  EXPECT_EQ(fileIdentity(dir.wide() + L"\\second name.exe"), identity);
  wchar_t shortForm[MAX_PATH] = {};
  const DWORD length = GetShortPathNameW(path.c_str(), shortForm, MAX_PATH);
  // A length of 0 means that the call failed and shortForm holds no name.
  ASSERT_GT(length, 0u);
  // "Launcher File.exe" is too long for an 8.3 name and contains a space, so its short form has to
  // differ. If it did not, the next check would only repeat the original path.
  EXPECT_NE(std::wstring(shortForm), path) << "the system gives this name an 8.3 form";
  EXPECT_EQ(fileIdentity(shortForm), identity);
  EXPECT_NE(fileIdentity(dir.wide() + L"\\copy.exe"), identity);
  EXPECT_EQ(fileIdentity(dir.wide() + L"\\missing.exe"), std::nullopt);
}

TEST(WindowsFiles, ReplacingNeedsTheRightToMoveTheFile) {
  TempDir dir;
  writeFile(dir / "launcher.exe", "program");
  const std::wstring path = dir.wide() + L"\\launcher.exe";
  EXPECT_TRUE(canReplaceFile(path));
  EXPECT_FALSE(canReplaceFile(dir.wide() + L"\\missing.exe"));
  // Held open by a program that lets nobody move or delete it meanwhile.
  HANDLE held =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The holder shares reading but not deletion, and moving a file needs the delete right, so the
  // question has to be answered with no.
  EXPECT_FALSE(canReplaceFile(path));
  EXPECT_EQ(currentSystemError(), ERROR_SHARING_VIOLATION);
  CloseHandle(held);
  // The refusal lasted only as long as the other handle, and the earlier questions did not move or
  // remove the file.
  EXPECT_TRUE(canReplaceFile(path));
}

// Both ends are tried: a folder or a missing file as the target, and a missing file as the model,
// each make the copy fail.
TEST(WindowsFiles, GivesAccessRightsOnlyToAFile) {
  TempDir dir;
  writeFile(dir / "model.exe", "old");
  writeFile(dir / "target.exe", "new");
  fs::create_directories(dir / "folder");
  EXPECT_TRUE(copyAccessRights(dir.wide() + L"\\model.exe", dir.wide() + L"\\target.exe"));
  EXPECT_FALSE(copyAccessRights(dir.wide() + L"\\model.exe", dir.wide() + L"\\folder"));
  EXPECT_FALSE(copyAccessRights(dir.wide() + L"\\missing.exe", dir.wide() + L"\\target.exe"));
  EXPECT_FALSE(copyAccessRights(dir.wide() + L"\\model.exe", dir.wide() + L"\\missing.exe"));
}

TEST(WindowsFiles, CopiesTheAccessListAsItStands) {
  TempDir dir;
  writeFile(dir / "model.exe", "old");
  writeFile(dir / "target.exe", "new");
  // D introduces the access list and P protects it from inherited entries. Everyone (WD) may read
  // and run the file, and the local system (SY) has full access.
  const wchar_t* kEveryoneReadsAndRuns = L"D:P(A;;FRFX;;;WD)(A;;FA;;;SY)";
  ASSERT_TRUE(setAccessList(dir / "model.exe", kEveryoneReadsAndRuns));
  const std::string model = accessListOf(dir / "model.exe");
  // The list has to read back with its protection mark in front. An empty text, from a list that
  // could not be read, leads to the skip as well.
  if (model.find("D:P") != 0) {
    GTEST_SKIP() << "this system keeps no access list on files (wine): " << model;
  }
  // The two lists must differ beforehand, or their equality after the copy would prove nothing.
  ASSERT_NE(accessListOf(dir / "target.exe"), model);
  EXPECT_TRUE(copyAccessRights(dir.wide() + L"\\model.exe", dir.wide() + L"\\target.exe"));
  EXPECT_EQ(accessListOf(dir / "target.exe"), model);
  setAccessList(dir / "model.exe", L"D:(A;;FA;;;WD)");  // so that the folder can go
  // The copy gave the target the same narrow list, so it needs opening up just as the model does.
  setAccessList(dir / "target.exe", L"D:(A;;FA;;;WD)");
}

// Windows lets the file of a running program be renamed but not overwritten or deleted, so the
// swap has to move the old file aside before the new one takes its name.
TEST(WindowsFiles, SwapsTheFileOfARunningProgramAndKeepsTheOldOneAsBackup) {
  TempDir dir;
  const fs::path launcher = dir / "Solvane.exe";
  wintest::copyStandIn(launcher);
  writeFile(dir / "latest_launcher.download", "new launcher");
  // Declared after dir and therefore destroyed before it, so the folder outlives the object for
  // the running program.
  const wintest::RunningStandIn running(launcher, dir / "record");
  ASSERT_TRUE(running.started());
  // Read before the swap, because afterwards this path holds the new launcher and the program's
  // bytes are found only under the backup's name.
  const std::string program = readFile(launcher);

  const std::wstring backup = dir.wide() + L"\\old_launcher.bak";
  EXPECT_TRUE(
      replaceKeepingBackup(launcher.wstring(), dir.wide() + L"\\latest_launcher.download", backup));
  EXPECT_EQ(readFile(launcher), "new launcher");
  EXPECT_EQ(readFile(backup), program);

  // Nothing is replaced when the backup's name is taken or the replacement is missing.
  writeFile(dir / "another.download", "another");
  // old_launcher.bak exists since the first swap, and an earlier backup must not be overwritten.
  EXPECT_FALSE(
      replaceKeepingBackup(launcher.wstring(), dir.wide() + L"\\another.download", backup));
  EXPECT_EQ(readFile(launcher), "new launcher");
  EXPECT_EQ(readFile(dir / "another.download"), "another");
  // The backup's name is free this time, so the missing replacement alone causes the failure.
  EXPECT_FALSE(replaceKeepingBackup(launcher.wstring(), dir.wide() + L"\\missing.download",
                                    dir.wide() + L"\\second.bak"));
  EXPECT_EQ(readFile(launcher), "new launcher");
  // The launcher must not be left under the backup's name when the swap fails.
  EXPECT_FALSE(fs::exists(dir / "second.bak"));
}

// The old file has already moved to the backup's name when the replacement
// turns out to be held: the old file goes back under its own name.
TEST(WindowsFiles, ASwapWhoseReplacementCannotMovePutsTheOldFileBack) {
  TempDir dir;
  writeFile(dir / "Solvane.exe", "old launcher");
  writeFile(dir / "latest_launcher.download", "new launcher");
  const std::wstring current = dir.wide() + L"\\Solvane.exe";
  const std::wstring replacement = dir.wide() + L"\\latest_launcher.download";
  // Content alone could not tell the original file from a copy of it; the identity shows that the
  // very same file came back.
  const auto old = fileIdentity(current);
  ASSERT_TRUE(old);
  // Held by a program that lets nobody move or delete it meanwhile.
  HANDLE held = CreateFileW(replacement.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(replaceKeepingBackup(current, replacement, dir.wide() + L"\\old_launcher.bak"));
  // The error must be that of the move that failed. Putting the old file back happens after it and
  // must not hide the cause from the caller.
  EXPECT_EQ(currentSystemError(), ERROR_SHARING_VIOLATION);
  CloseHandle(held);
  EXPECT_EQ(fileIdentity(current), old);
  EXPECT_EQ(readFile(dir / "Solvane.exe"), "old launcher");
  EXPECT_EQ(readFile(dir / "latest_launcher.download"), "new launcher");
  EXPECT_FALSE(fs::exists(dir / "old_launcher.bak"));
}

TEST(WindowsFiles, FreeSpaceIsAskedOfTheVolumeHoldingAnyFolder) {
  TempDir dir;
  fs::create_directories(dir / "sub" / "deeper");
  const auto free = freeBytesForUser(dir.wide());
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0u);
  const auto deeper = freeBytesForUser(dir.wide() + L"/sub/deeper");
  ASSERT_TRUE(deeper);
  // The same volume: equal but for what other programs wrote meanwhile.
  const std::uint64_t difference = *free > *deeper ? *free - *deeper : *deeper - *free;
  // The allowance is 1 GiB, or 1073741824 bytes. The smaller value is subtracted from the larger
  // because the numbers are unsigned and would wrap around below zero.
  EXPECT_LT(difference, std::uint64_t{1} << 30);
  // A folder that does not exist gives no value, which differs from a full volume reporting 0.
  EXPECT_EQ(freeBytesForUser(dir.wide() + L"\\missing\\folder"), std::nullopt);
}

TEST(WindowsFiles, MakingAFileRunnableOnlyRefusesWhatIsNoPlainFile) {
  TempDir dir;
  writeFile(dir / "Solvane.exe", "program");
  EXPECT_TRUE(makeExecutable(dir.wide() + L"\\Solvane.exe"));
  // A folder is refused even though it exists.
  EXPECT_FALSE(makeExecutable(dir.wide()));
  EXPECT_FALSE(makeExecutable(dir.wide() + L"\\missing.exe"));
}

// There are two places for an error: the one written by saveError and the system's own last error.
// saveError sets both, while a later system call changes only the second.
TEST(WindowsLastError, KeepsTheCodeForTheThreadAndNamesItInOneLine) {
  saveError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(savedError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "the system's too";
  EXPECT_EQ(currentSystemError(), ERROR_ACCESS_DENIED);
  // Stands for a later call that fails: currentSystemError follows it, savedError does not.
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(savedError(), ERROR_ACCESS_DENIED) << "kept apart from later calls";
  EXPECT_EQ(currentSystemError(), ERROR_FILE_NOT_FOUND);

  const std::string denied = systemErrorMessage(ERROR_ACCESS_DENIED);
  const std::string notFound = systemErrorMessage(ERROR_FILE_NOT_FOUND);
  for (const std::string& text : {denied, notFound}) {
    EXPECT_FALSE(text.empty());
    // Windows ends its message texts with a line break, which has to be cut off, along with any
    // space before it, for the text to fit in one line.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), ' ') << text;
  }
  EXPECT_NE(denied, notFound);
  // Code 0 means no error and gives no text.
  EXPECT_EQ(systemErrorMessage(0), "");
  // 0x2000FFFF is 536936447 in decimal. Bit 29 marks codes left to applications, so the system has
  // no text for it and the number itself is named.
  EXPECT_EQ(systemErrorMessage(0x2000FFFF), "system error 536936447");
}

}  // namespace
}  // namespace solvane::platform
