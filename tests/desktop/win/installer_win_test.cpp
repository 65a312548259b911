// setup.exe under Wine: a silent install into Program Files with its
// shortcuts and installed-programs entry, the launcher started from the
// shortcut's target updating and starting the game, an upgrade that keeps the
// game folder's state files, and the uninstall from the entry's
// UninstallString that leaves only what the player made.

#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "build_settings.h"
#include "game/install_locations.h"
#include "launcher_process_win.h"
#include "platform/text_conversion.h"
#include "platform/unique_handle_win.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kUninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Solvane";

std::optional<std::wstring> entryValue(const wchar_t* name) {
  wchar_t value[2048];
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kUninstallKey, name, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY,
                   nullptr, value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(value);
}

fs::path knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  fs::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) result = path;
  CoTaskMemFree(path);
  return result;
}

fs::path startMenuLink() { return knownFolder(FOLDERID_CommonPrograms) / "Solvane.lnk"; }
fs::path desktopLink() { return knownFolder(FOLDERID_PublicDesktop) / "Solvane.lnk"; }

// The program a shortcut starts, as the shell reads it.
fs::path shortcutTarget(const fs::path& link) {
  fs::path target;
  IShellLinkW* shellLink = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&shellLink)))) {
    return target;
  }
  IPersistFile* file = nullptr;
  if (SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    wchar_t path[MAX_PATH] = L"";
    if (SUCCEEDED(file->Load(link.c_str(), STGM_READ)) &&
        SUCCEEDED(shellLink->GetPath(path, MAX_PATH, nullptr, 0))) {
      target = path;
    }
    file->Release();
  }
  shellLink->Release();
  return target;
}

// Runs a command line and waits for it; nothing while it runs on after the
// limit (which only keeps a hung installer from hanging the suite).
std::optional<DWORD> runAndWait(std::wstring commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &started)) {
    return std::nullopt;
  }
  const platform::UniqueHandle process(started.hProcess);
  const platform::UniqueHandle thread(started.hThread);
  if (WaitForSingleObject(process.get(), 180000) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  return code;
}

std::optional<DWORD> runSetup(const std::wstring& options) {
  return runAndWait(L"\"" + pathFromHost(SOLVANE_TEST_SETUP).wstring() + L"\" " + options);
}

// Every file below `folder`, relative to it, with forward slashes.
std::set<std::string> filesBelow(const fs::path& folder) {
  std::set<std::string> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file()) files.insert(fs::relative(it->path(), folder).generic_string());
  }
  return files;
}

class Installer : public WindowsLauncher {
 protected:
  void SetUp() override {
    WindowsLauncher::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    comStarted_ = true;
  }
  void TearDown() override {
    // A test cut short leaves no install behind for the next one.
    if (const auto uninstall = entryValue(L"QuietUninstallString")) runAndWait(*uninstall);
    if (comStarted_) CoUninitialize();
    WindowsLauncher::TearDown();
  }

 private:
  bool comStarted_ = false;
};

TEST_F(Installer, InstallsUpgradesKeepingTheStateAndUninstallsAllButThePlayersFiles) {
  publish();
  serve();
  ASSERT_EQ(runSetup(L"/S /NODESKTOP"), 0u);
  const auto location = entryValue(L"InstallLocation");
  ASSERT_TRUE(location);
  const fs::path installed = fs::path(*location) / "Solvane.exe";
  EXPECT_EQ(fs::path(*location).parent_path(), knownFolder(FOLDERID_ProgramFiles));
  EXPECT_EQ(entryValue(L"DisplayVersion"), std::wstring(L"" SOLVANE_LAUNCHER_VERSION_TEXT));
  EXPECT_EQ(entryValue(L"DisplayName"), std::wstring(L"Solvane"));
  EXPECT_EQ(readFile(installed), readFile(pathFromHost(SOLVANE_LAUNCHER_UNDER_TEST)));
  EXPECT_FALSE(fs::exists(desktopLink())) << "left out by /NODESKTOP";

  // The player starts what the Start-menu shortcut names.
  const fs::path target = shortcutTarget(startMenuLink());
  ASSERT_EQ(target, installed);
  auto first = start("first", {}, target);
  EXPECT_EQ(first->waitForExit(), 0u) << readFile(log("first"));
  EXPECT_TRUE(inOrder(lines(log("first")), kUpdated, kStarted)) << readFile(log("first"));
  const fs::path game(gameFolder());
  writeFile(game / "screenshots" / "shot 1.png", "the player's picture");
  const std::string launcherIni = readFile(game / "launcher.ini");
  const std::string uninsIni = readFile(game / "unins.ini");
  ASSERT_FALSE(launcherIni.empty());
  ASSERT_FALSE(uninsIni.empty());

  // Over the existing install: the program is replaced, the state stays.
  writeFile(installed, "an older launcher");
  ASSERT_EQ(runSetup(L"/S"), 0u);
  EXPECT_EQ(readFile(installed), readFile(pathFromHost(SOLVANE_LAUNCHER_UNDER_TEST)));
  EXPECT_EQ(readFile(game / "launcher.ini"), launcherIni);
  EXPECT_EQ(readFile(game / "unins.ini"), uninsIni);
  EXPECT_EQ(shortcutTarget(desktopLink()), installed);
  auto second = start("second", {}, shortcutTarget(desktopLink()));
  EXPECT_EQ(second->waitForExit(), 0u) << readFile(log("second"));
  EXPECT_TRUE(inOrder(lines(log("second")), kAlreadyLatest, kStarted)) << readFile(log("second"));

  // The entry's uninstaller hands over to a copy of itself and returns at
  // once: the entry is gone when that copy is done.
  const auto uninstall = entryValue(L"UninstallString");
  ASSERT_TRUE(uninstall);
  ASSERT_EQ(runAndWait(*uninstall + L" /S"), 0u);
  for (int i = 0; i < 600 && (entryValue(L"DisplayName") || fs::exists(*location)); ++i) {
    Sleep(100);
  }
  EXPECT_FALSE(entryValue(L"DisplayName"));
  EXPECT_FALSE(fs::exists(*location));
  EXPECT_FALSE(fs::exists(startMenuLink()));
  EXPECT_FALSE(fs::exists(desktopLink()));
  // What the player made stays, and the test's status logs, which an elevated
  // launcher writes only inside the game folder.
  EXPECT_EQ(filesBelow(game), (std::set<std::string>{"screenshots/shot 1.png", "status-first.log",
                                                     "status-second.log"}));
}

// The version resource of Solvane.exe names the version the launcher counts
// itself as (the installer's entry shows the same, see above).
TEST(VersionResource, ShowsTheLauncherVersionOfTheBuild) {
  const std::wstring program = pathFromHost(SOLVANE_SHIPPED_LAUNCHER).wstring();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<unsigned char> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, data.data()));
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(
      VerQueryValueW(data.data(), L"\\StringFileInfo\\042A04B0\\ProductVersion", &value, &length));
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(value)),
            std::wstring(L"" SOLVANE_LAUNCHER_VERSION_TEXT));
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", &value, &length));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  const int hundredths =
      static_cast<int>(HIWORD(fixed->dwFileVersionMS) * 100 + LOWORD(fixed->dwFileVersionMS));
  EXPECT_EQ(hundredths, build::kLauncherVersion);
}

}  // namespace
}  // namespace solvane::test
