// Names this system reads as a device or a stream, never as a file in the
// game folder: the shared path check refuses them wherever they stand, while
// names that only look alike stay usable.

#include <windows.h>

#include <gtest/gtest.h>

#include "game/relative_path.h"
#include "platform/text_conversion.h"
#include "support/test_support.h"
#include "support/windows_fixture_win.h"

namespace solvane {
namespace {

TEST(WindowsPathCheck, RefusesDeviceAndStreamNamesInEveryComponent) {
  struct Case {
    const char* path;
    bool accepted;
  };
  const Case cases[] = {
      {"CON", false},
      {"con.txt", false},
      {"data/NUL", false},
      {"data\\aux.pak", false},
      {"Prn.dat/x.pak", false},
      {"COM1", false},
      {"lpt9.log", false},
      {"COM\xc2\xb9.pak", false},  // COM with a superscript one
      {"CON .txt", false},         // blanks before the dot are dropped
      {"file.pak:stream", false},
      {"file.pak::$DATA", false},
      {"C:file.pak", false},
      {"data/a:b.pak", false},
      {"name.", false},
      {"name ", false},
      {"a<b", false},
      {"a|b", false},
      {"a?b", false},
      {"a*b", false},
      {"a\"b", false},
      {"CONIN$", false},  // the console's input and output, whatever the folder
      {"data/conout$.txt", false},
      {"CLOCK$", false},
      {"CONSOLE.pak", true},
      {"console/x.pak", true},
      {"COM10.pak", true},
      {"LPT.txt", true},
      {"data/aux_files/x.pak", true},
      {"nul-sound.ogg", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isContainedRelativePath(c.path), c.accepted) << c.path;
    EXPECT_EQ(isInstallablePath(c.path), c.accepted) << c.path;
  }
}

TEST(WindowsPathCheck, TheRefusedDeviceNamesReachDevicesOnThisSystem) {
  // Why they are refused: joined to a folder the usual way, they open no file there.
  test::TempDir dir;
  for (const char* name : {"NUL", "nul.txt", "NUL .pak"}) {
    ASSERT_FALSE(isContainedRelativePath(name)) << name;
    const std::wstring path = dir.wide() + L"\\" + toWide(name);
    HANDLE opened = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(opened, INVALID_HANDLE_VALUE) << name;
    EXPECT_NE(GetFileType(opened), static_cast<DWORD>(FILE_TYPE_DISK)) << name;
    CloseHandle(opened);
    EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  }
}

}  // namespace
}  // namespace solvane
