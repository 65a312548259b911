// Solvane.exe as a whole, as a separate Windows process under Wine: it
// updates a published game from nginx on 127.0.0.1, starts it, finds it up to
// date on the next run, hands over to a launcher that already runs, and runs
// the uninstall mode without a window.

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client_pixels_win.h"
#include "core/text_table.h"
#include "desktop/win32/main_window_win.h"
#include "game/install_locations.h"
#include "launcher_process_win.h"
#include "support/recording_program.h"
#include "ui/geometry.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;

TEST_F(WindowsLauncher, InstallsStartsTheGameInItsFolderThenFindsItUpToDate) {
  publish();
  serve();
  auto first = start("first");
  EXPECT_EQ(first->waitForExit(), 0u) << readFile(log("first"));
  const auto firstLog = lines(log("first"));
  EXPECT_TRUE(contains(firstLog, "window\tshown")) << readFile(log("first"));
  EXPECT_TRUE(inOrder(firstLog, kUpdated, kStarted)) << readFile(log("first"));
  const auto record = waitForRecord(root_ / "first" / "record");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->arguments, std::vector<std::string>{"-"});
  EXPECT_EQ(fs::path(record->workingDirectory), fs::path(gameFolder()));
  EXPECT_EQ(readFile(fs::path(gameFolder()) / "data" / "map.pak"), std::string(200000, 'm'));
  EXPECT_NE(readFile(fs::path(gameFolder()) / "launcher.ini").find("launcher="), std::string::npos);

  auto second = start("second");
  EXPECT_EQ(second->waitForExit(), 0u) << readFile(log("second"));
  const auto secondLog = lines(log("second"));
  EXPECT_TRUE(inOrder(secondLog, kAlreadyLatest, kStarted)) << readFile(log("second"));
  EXPECT_FALSE(contains(secondLog, kUpdated));
  EXPECT_TRUE(waitForRecord(root_ / "second" / "record"));
}

bool instanceMutexExists() {
  const std::wstring name(TextTable::InstanceName);
  const platform::UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
  return mutex != nullptr;
}

// The menu state the window reports: Repair offered (bit 1), StartGame not,
// Pause offered (bit 2 clear) and Unlimited checked (bits 3 up: its place + 1).
constexpr LRESULT kRepairOffered = 2 | (1 << 3);

// The speed limit the player chose is checked in the submenu and kept in
// launcher.ini.
TEST_F(WindowsLauncher, TheTrayMenuChecksTheChosenSpeedLimitAndKeepsIt) {
  publish();
  const ScopedEnv actions("SOLVANE_TEST_ACTIONS", "limit-1-on-start");
  auto launcher = start("limit");
  ASSERT_TRUE(waitForLine(log("limit"), kConnectFailed)) << readFile(log("limit"));
  ASSERT_TRUE(waitForLine(log("limit"), "command\tSpeed limit: 1 MB/s")) << readFile(log("limit"));
  HWND window = launcherWindow();
  ASSERT_NE(window, nullptr);
  // 1 MB/s is the fifth choice.
  EXPECT_EQ(SendMessageW(window, desktop::kMenuStateMessage, 0, 0), 2 | (5 << 3));
  quit("limit");
  EXPECT_EQ(launcher->waitForExit(), 0u);
  EXPECT_NE(
      readFile(std::filesystem::path(gameFolder()) / "launcher.ini").find("speed_limit_mb_per_s=1"),
      std::string::npos);
}

TEST_F(WindowsLauncher, ASecondStartHandsOverAndAnIgnoringOneRunsBeside) {
  publish();
  // No server: the first launcher stops on the failure and waits with Repair.
  auto first = start("first");
  ASSERT_TRUE(waitForLine(log("first"), kConnectFailed)) << readFile(log("first"));
  ASSERT_TRUE(waitForLine(log("first"), "window\tshown"));
  HWND window = launcherWindow();
  ASSERT_NE(window, nullptr);
  // The tray menu as the tick left it: Repair offered, StartGame not (nothing installed).
  EXPECT_EQ(SendMessageW(window, desktop::kMenuStateMessage, 0, 0), kRepairOffered);
  ShowWindow(window, SW_HIDE);

  auto second = start("second");
  EXPECT_EQ(second->waitForExit(), 0u);
  EXPECT_TRUE(contains(lines(log("second")), "instance\thanded over")) << readFile(log("second"));
  EXPECT_FALSE(contains(lines(log("second")), "window\tshown"));
  EXPECT_TRUE(IsWindowVisible(window)) << "the hidden first window is shown again";
  EXPECT_EQ(GetForegroundWindow(), window) << "and brought to the front";
  EXPECT_FALSE(first->waitForExit(0)) << "the first launcher goes on";

  auto beside = start("beside", L"-ignoreinstances");
  EXPECT_TRUE(waitForLine(log("beside"), kConnectFailed)) << readFile(log("beside"));
  EXPECT_TRUE(contains(lines(log("beside")), "window\tshown"));
  EXPECT_FALSE(beside->waitForExit(0));

  // The mutex is the first launcher's: it goes with it, and the one beside
  // never made its own.
  EXPECT_TRUE(instanceMutexExists());
  quit("first");
  EXPECT_EQ(first->waitForExit(), 0u);
  EXPECT_FALSE(beside->waitForExit(0));
  EXPECT_FALSE(instanceMutexExists());
  quit("beside");
  EXPECT_EQ(beside->waitForExit(), 0u);
}

bool waitUntilNoLauncherWindow() {
  for (int i = 0; i < 600; ++i) {
    if (launcherWindow() == nullptr) return true;
    Sleep(100);
  }
  return false;
}

// Whether the tray holds the launcher's icon: only an icon that is there can
// be modified.
bool trayHasIcon(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = 0;
  data.uFlags = NIF_TIP;
  wcscpy(data.szTip, L"probe");
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// A desktop of its own for the launcher, which Wine shows as a virtual
// desktop window of the size the prefix names for it: a 1024 x 768 screen.
// Wine then reports that screen to every program of the session, so
// scripts/windows_lane.sh runs the tests that use it last.
class SmallDesktop {
 public:
  static constexpr const wchar_t* kName = L"SolvaneSmallScreen";
  SmallDesktop() {
    const std::wstring size = L"1024x768";
    const LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, kSizes, kName, REG_SZ, size.c_str(),
                                           static_cast<DWORD>((size.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) ADD_FAILURE() << "desktop size not set: " << status;
  }
  ~SmallDesktop() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kSizes, kName); }
  SmallDesktop(const SmallDesktop&) = delete;
  SmallDesktop& operator=(const SmallDesktop&) = delete;

 private:
  static constexpr const wchar_t* kSizes = L"Software\\Wine\\Explorer\\Desktops";
};

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
};

struct Placement {
  Box client, frame, workArea;
};

// "window\tclient area placed at X,Y WxH, frame X,Y WxH, on work area X,Y WxH"
std::optional<Placement> placementIn(const std::vector<std::string>& all) {
  for (const std::string& line : all) {
    Placement p;
    if (std::sscanf(line.c_str(),
                    "window\tclient area placed at %d,%d %dx%d, frame %d,%d %dx%d, on work area "
                    "%d,%d %dx%d",
                    &p.client.x, &p.client.y, &p.client.width, &p.client.height, &p.frame.x,
                    &p.frame.y, &p.frame.width, &p.frame.height, &p.workArea.x, &p.workArea.y,
                    &p.workArea.width, &p.workArea.height) == 12) {
      return p;
    }
  }
  return std::nullopt;
}

TEST_F(WindowsLauncher, OnASmallScreenTheWholeFrameFitsTheWorkArea) {
  const SmallDesktop desktop;
  // No server: the launcher stops on the failure and waits.
  auto launcher = start("small", {}, {}, SmallDesktop::kName);
  ASSERT_TRUE(waitForLine(log("small"), kConnectFailed)) << readFile(log("small"));
  const auto placed = placementIn(lines(log("small")));
  ASSERT_TRUE(placed) << readFile(log("small"));
  const Box& work = placed->workArea;
  const Box& frame = placed->frame;
  const Box& client = placed->client;
  EXPECT_EQ(work.x, 0);
  EXPECT_EQ(work.y, 0);
  EXPECT_EQ(work.width, 1024) << readFile(log("small"));
  EXPECT_EQ(work.height, 768);
  // The whole frame, its buttons included, on the work area; the client area
  // as wide as the frame allows, and as high as the layout.
  EXPECT_GE(frame.x, work.x);
  EXPECT_GE(frame.y, work.y);
  EXPECT_LE(frame.right(), work.right());
  EXPECT_LE(frame.bottom(), work.bottom());
  EXPECT_EQ(client.height, ui::kWindowHeight);
  EXPECT_EQ(client.width, frame.width - 2 * (client.x - frame.x));
  EXPECT_GE(frame.right(), work.right() - 1);
  quit("small");
  EXPECT_EQ(launcher->waitForExit(), 0u);
}

TEST_F(WindowsLauncher, AFailureWaitsWithRepairWhichThenSucceeds) {
  publish();
  // One archive is missing from the server: the download fails.
  const fs::path archive =
      root_ / "site" / "patch" / std::to_string(0x10000000) / "files" / "data" / "map.pak.gz";
  ASSERT_TRUE(fs::exists(archive));
  fs::rename(archive, root_ / "map.pak.gz");
  serve();
  auto launcher = start("home");
  ASSERT_TRUE(waitForLine(log("home"), "status\t13\tSome files had download issues."))
      << readFile(log("home"));
  ASSERT_TRUE(waitForLine(
      log("home"),
      "balloon\tPlease click on tray menu, try to repair it or ignore error and launch game!"));
  HWND window = launcherWindow();
  ASSERT_NE(window, nullptr);
  // Repair only: the installed files are not all there.
  EXPECT_EQ(SendMessageW(window, desktop::kMenuStateMessage, 0, 0), kRepairOffered);
  EXPECT_FALSE(launcher->waitForExit(0)) << "a failure leaves the launcher waiting";

  // The notification area is re-created: the icon comes back.
  ASSERT_TRUE(trayHasIcon(window));
  NOTIFYICONDATAW gone{};
  gone.cbSize = sizeof(gone);
  gone.hWnd = window;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &gone));
  ASSERT_FALSE(trayHasIcon(window));
  SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(trayHasIcon(window));

  fs::rename(root_ / "map.pak.gz", archive);
  writeFile(trigger("home"), "");
  EXPECT_EQ(launcher->waitForExit(), 0u);
  const auto shown = lines(log("home"));
  EXPECT_TRUE(inOrder(shown, "status\t13\tSome files had download issues.", kUpdated))
      << readFile(log("home"));
  EXPECT_TRUE(inOrder(shown, kUpdated, kStarted));
  EXPECT_EQ(readFile(fs::path(gameFolder()) / "data" / "map.pak"), std::string(200000, 'm'));
}

// What a window shows on screen, read from the screen: 0x00RRGGBB, top row first.
std::vector<std::uint32_t> screenPixels(const RECT& rect) {
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(std::max(0, width * height)));
  if (pixels.empty()) return pixels;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  GdiFlush();
  std::copy_n(static_cast<const std::uint32_t*>(bits), pixels.size(), pixels.begin());
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

struct IconImage {
  int size = 0;
  std::vector<std::uint32_t> argb;  // top row first
};

// The launcher's icon in the small size, as the program's resources hold it.
IconImage smallIconOf(const fs::path& program) {
  IconImage image;
  HMODULE module = LoadLibraryExW(program.wstring().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return image;
  const int size = GetSystemMetrics(SM_CXSMICON);
  auto* icon =
      static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(301), IMAGE_ICON, size, size, 0));
  ICONINFO info{};
  if (icon != nullptr && GetIconInfo(icon, &info)) {
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(format.bmiHeader);
    format.bmiHeader.biWidth = size;
    format.bmiHeader.biHeight = -size;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    image.argb.resize(static_cast<std::size_t>(size * size));
    HDC screen = GetDC(nullptr);
    if (GetDIBits(screen, info.hbmColor, 0, size, image.argb.data(), &format, DIB_RGB_COLORS) ==
        size) {
      image.size = size;
    }
    ReleaseDC(nullptr, screen);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
  }
  if (icon != nullptr) DestroyIcon(icon);
  FreeLibrary(module);
  return image;
}

// The share of the icon's opaque pixels that the slot shows as they are,
// at the best place in the slot.
double shareShown(const std::vector<std::uint32_t>& slot, int slotWidth, int slotHeight,
                  const IconImage& icon) {
  int opaque = 0;
  for (const std::uint32_t p : icon.argb) opaque += (p >> 24) == 0xFF ? 1 : 0;
  int best = 0;
  for (int dy = 0; dy + icon.size <= slotHeight; ++dy) {
    for (int dx = 0; dx + icon.size <= slotWidth; ++dx) {
      int same = 0;
      for (int y = 0; y < icon.size; ++y) {
        for (int x = 0; x < icon.size; ++x) {
          const std::uint32_t p = icon.argb[static_cast<std::size_t>(y * icon.size + x)];
          if ((p >> 24) != 0xFF) continue;
          const std::uint32_t shown = slot[static_cast<std::size_t>((dy + y) * slotWidth + dx + x)];
          same += distance(fromArgb(shown), fromArgb(p)) <= 16 ? 1 : 0;
        }
      }
      best = std::max(best, same);
    }
  }
  return opaque == 0 ? 0.0 : static_cast<double>(best) / opaque;
}

// The icon the launcher hands the shell draws: Wine's own tray window (the
// stand-in for the notification area) shows it in the icon's slot on screen.
TEST_F(WindowsLauncher, TheTrayShowsTheProgramIcon) {
  auto launcher = start("tray");  // no server: the launcher waits on the failure
  ASSERT_TRUE(waitForLine(log("tray"), kConnectFailed)) << readFile(log("tray"));
  ASSERT_TRUE(contains(lines(log("tray")), "tray\tadded"));
  // Wine's own tray window stands in for the notification area: one child
  // window per icon.
  HWND icon = nullptr;
  for (int i = 0; i < 100 && icon == nullptr; ++i) {
    HWND tray = FindWindowW(L"__winex11_standalone_tray", nullptr);
    if (tray != nullptr) icon = FindWindowExW(tray, nullptr, L"__winex11_tray_icon", nullptr);
    if (icon == nullptr) Sleep(50);
  }
  ASSERT_NE(icon, nullptr) << "no icon in Wine's tray window";
  RECT rect{};
  GetWindowRect(icon, &rect);
  const IconImage expected = smallIconOf(pathFromHost(SOLVANE_LAUNCHER_UNDER_TEST));
  ASSERT_GT(expected.size, 0);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  ASSERT_GE(width, expected.size);
  ASSERT_GE(height, expected.size);
  // Wine paints the slot when asked; the pixels on screen tell what it drew.
  double shown = 0;
  for (int i = 0; i < 100 && shown < 0.9; ++i) {
    RedrawWindow(icon, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    shown = shareShown(screenPixels(rect), width, height, expected);
    if (shown < 0.9) Sleep(50);
  }
  EXPECT_GE(shown, 0.9) << "icon slot " << rect.left << "," << rect.top << " " << width << "x"
                        << height;
  quit("tray");
  EXPECT_EQ(launcher->waitForExit(), 0u);
}

TEST_F(WindowsLauncher, ASelfUpdateSwapsInTheNewLauncherWhichCarriesOn) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  const fs::path underTest = pathFromHost(SOLVANE_LAUNCHER_UNDER_TEST);
  fs::copy_file(underTest, bin / "Solvane.exe");
  // The published launcher is the same program with a marker appended, so the
  // swap shows in the file.
  const std::string published = readFile(underTest) + "published-launcher";
  writeFile(root_ / "new-launcher.exe", published);
  publish({"--launcher", (root_ / "new-launcher.exe").string(), "--launcher-version", "1.17"});
  serve();
  auto old = start("home", {}, bin / "Solvane.exe");
  EXPECT_EQ(old->waitForExit(), 0u) << readFile(log("home"));
  EXPECT_TRUE(
      contains(lines(log("home")), "status\t4\tThe Launcher have been successfully updated!"))
      << readFile(log("home"));
  // The new launcher, started with -ignoreinstances, carries on with the game.
  ASSERT_TRUE(waitForLine(log("home"), kStarted)) << readFile(log("home"));
  EXPECT_TRUE(contains(lines(log("home")), kUpdated));
  EXPECT_EQ(readFile(bin / "Solvane.exe"), published);
  EXPECT_NE(readFile(fs::path(gameFolder()) / "launcher.ini").find("launcher_version=117"),
            std::string::npos);
  EXPECT_TRUE(waitForRecord(root_ / "home" / "record"));
  // Having started the game, the new launcher ends too.
  EXPECT_TRUE(waitUntilNoLauncherWindow());
}

// A user who may write the launcher's folder (a download folder) plants DLLs
// under the names of those the launcher uses that are not Known DLLs. Wine
// prefers its own DLLs to any found beside a program; WINEDLLOVERRIDES makes
// it look beside the program first, as Windows does for a DLL that is no
// Known DLL.
TEST_F(WindowsLauncher, NoDllPlantedBesideTheLauncherIsLoaded) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  fs::copy_file(pathFromHost(SOLVANE_LAUNCHER_UNDER_TEST), bin / "Solvane.exe");
  const std::vector<std::string> planted = {"bcrypt.dll", "CRYPT32.dll", "WS2_32.dll",
                                            "gdiplus.dll", "WINHTTP.dll"};
  for (const std::string& name : planted) {
    fs::copy_file(pathFromHost(SOLVANE_PLANTED_DLL), bin / name);
  }
  const ScopedEnv nativeFirst("WINEDLLOVERRIDES", "bcrypt,crypt32,ws2_32,gdiplus,winhttp=n,b");
  publish();
  serve();
  // A full update: the window drawn, the server reached over TLS, the game
  // started.
  auto launcher = start("planted", {}, bin / "Solvane.exe");
  EXPECT_EQ(launcher->waitForExit(), 0u) << readFile(log("planted"));
  EXPECT_TRUE(inOrder(lines(log("planted")), kUpdated, kStarted)) << readFile(log("planted"));
  for (const std::string& name : planted) {
    EXPECT_FALSE(fs::exists(bin / (name + ".loaded"))) << name << " was loaded";
  }
}

TEST_F(WindowsLauncher, UninstallRemovesTheGameWithoutAWindow) {
  publish();
  serve();
  auto install = start("install");
  ASSERT_EQ(install->waitForExit(), 0u) << readFile(log("install"));
  ASSERT_TRUE(fs::exists(fs::path(gameFolder()) / "data" / "map.pak"));

  auto uninstall = start("uninstall", L"-uninstall");
  EXPECT_EQ(uninstall->waitForExit(), 0u);
  EXPECT_FALSE(fs::exists(fs::path(gameFolder()) / "data" / "map.pak"));
  EXPECT_FALSE(fs::exists(fs::path(gameFolder()) / "Solvane.exe"));
  // Neither a window nor the tray: nothing of the desktop was noted.
  EXPECT_FALSE(contains(lines(log("uninstall")), "window\tshown"));
  EXPECT_FALSE(contains(lines(log("uninstall")), "tray\tadded"));
}

}  // namespace
}  // namespace solvane::test
