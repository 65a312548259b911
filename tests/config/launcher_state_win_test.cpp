// launcher.ini is kept by the launcher's own code; the system's profile
// functions, which other programs may use on the same file, must read what
// it writes and write what it reads, the UTF-8 launcher line included.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "config/launcher_state.h"
#include "platform/text_conversion.h"
#include "support/test_support.h"
#include "support/windows_fixture_win.h"

namespace solvane {
namespace {

using solvane::test::readFile;
using solvane::test::TempDir;
using solvane::test::writeFile;

class LauncherIni : public ::testing::Test {
 protected:
  platform::HeldRoot folder() const { return test::heldFolder(game_.path()); }
  std::wstring ini() const { return game_.wide() + L"\\launcher.ini"; }
  std::string bytes() const { return readFile(game_ / "launcher.ini"); }

  void profileWrite(const wchar_t* section, const wchar_t* key, const std::wstring& value) const {
    ASSERT_TRUE(WritePrivateProfileStringW(section, key, value.c_str(), ini().c_str()));
  }
  int profileInt(const wchar_t* key, int fallback) const {
    return static_cast<int>(GetPrivateProfileIntW(L"Config", key, fallback, ini().c_str()));
  }
  std::wstring profileString(const wchar_t* key) const {
    wchar_t value[1024] = {};
    const DWORD length =
        GetPrivateProfileStringW(L"Config", key, L"<none>", value, 1024, ini().c_str());
    return std::wstring(value, length);
  }

 private:
  TempDir game_;
};

TEST_F(LauncherIni, ReadsNumbersAsTheProfileFunctionsDo) {
  // Each value as another program would leave it; ours must read what the
  // system's integer read gives for it.
  for (const wchar_t* value :
       {L"118",        L"-5",         L"abc",         L"42abc",      L" 7",         L"+9",
        L"- 5",        L"-",          L"0",           L"00012",      L"12 34",      L"1e3",
        L"",           L"\"\"",       L"\"12\"",      L"'7'",        L"\"8",        L"0x10",
        L"-0x10",      L"0X1f",       L"0x1g",        L"0x",         L"0b101",      L"0b2",
        L"0o17",       L"2147483647", L"-2147483648", L"2147483648", L"4294967295", L"4294967296",
        L"0xfffffffff"}) {
    profileWrite(L"Config", L"game_version", value);
    profileWrite(L"Config", L"launcher_version", value);
    const InstalledVersions read = readInstalledVersions(folder());
    EXPECT_EQ(read.gameVersion, profileInt(L"game_version", 0)) << value;
    EXPECT_EQ(read.launcherVersion, profileInt(L"launcher_version", 115)) << value;
  }
}

TEST_F(LauncherIni, FindsSectionAndKeysInAnyLetterCaseAmongOtherSections) {
  profileWrite(L"Other", L"game_version", L"1");
  profileWrite(L"CONFIG", L"Game_Version", L"300");
  profileWrite(L"Later", L"launcher_version", L"2");
  const InstalledVersions read = readInstalledVersions(folder());
  EXPECT_EQ(read.gameVersion, 300);
  EXPECT_EQ(read.launcherVersion, 115) << "launcher_version of another section is not ours";
  EXPECT_EQ(profileInt(L"launcher_version", 115), 115);
}

TEST_F(LauncherIni, WhatTheLauncherWritesTheProfileFunctionsRead) {
  const std::wstring path = L"C:\\Games\\Solvane Launcher\\Solvane.exe";
  writeLauncherVersion(folder(), 118);
  writeGameVersion(folder(), -268435456);  // major 15 as a signed number
  recordLauncherPath(folder(), path);
  EXPECT_EQ(profileInt(L"launcher_version", 115), 118);
  EXPECT_EQ(profileInt(L"game_version", 0), -268435456);
  EXPECT_EQ(profileString(L"launcher"), path);

  // And the other way round on the same file: both keep each other's lines.
  profileWrite(L"Config", L"game_version", L"77");
  profileWrite(L"Other", L"kept", L"yes");
  writeLauncherVersion(folder(), 119);
  EXPECT_EQ(readInstalledVersions(folder()).gameVersion, 77);
  EXPECT_EQ(profileInt(L"launcher_version", 115), 119);
  EXPECT_EQ(profileString(L"launcher"), path);
  wchar_t kept[16] = {};
  GetPrivateProfileStringW(L"Other", L"kept", L"", kept, 16, ini().c_str());
  EXPECT_STREQ(kept, L"yes");
}

TEST_F(LauncherIni, TheUtf8LauncherLineSurvivesTheProfileFunctions) {
  // The profile functions read and write a file without a byte-order mark in
  // the system's ANSI code page. The launcher line is UTF-8: they carry its
  // bytes through unchanged, and hand them to a reader as ANSI text.
  const std::wstring path = L"C:\\Tr\u00f2 ch\u01a1i\\Solvane.exe";
  const std::string line = "launcher=" + toUtf8(path) + "\r\n";
  writeGameVersion(folder(), 5);
  recordLauncherPath(folder(), path);
  ASSERT_NE(bytes().find(line), std::string::npos);

  profileWrite(L"Config", L"game_version", L"6");
  profileWrite(L"Config", L"launcher_version", L"120");
  EXPECT_NE(bytes().find(line), std::string::npos) << bytes();
  EXPECT_EQ(readInstalledVersions(folder()).gameVersion, 6);
  EXPECT_EQ(readInstalledVersions(folder()).launcherVersion, 120);

  const std::wstring asAnsi = profileString(L"launcher");
  char ansi[1024] = {};
  const int length = WideCharToMultiByte(CP_ACP, 0, asAnsi.c_str(), static_cast<int>(asAnsi.size()),
                                         ansi, 1024, nullptr, nullptr);
  EXPECT_EQ(std::string(ansi, static_cast<std::size_t>(length)), toUtf8(path));

  // A later start rewrites the line in place; there is never a second one.
  const std::wstring moved = L"D:\\\u00dcbung\\Solvane.exe";
  recordLauncherPath(folder(), moved);
  EXPECT_EQ(bytes().find(line), std::string::npos);
  EXPECT_NE(bytes().find("launcher=" + toUtf8(moved) + "\r\n"), std::string::npos);
  EXPECT_EQ(bytes().find("launcher="), bytes().rfind("launcher="));
  EXPECT_EQ(profileInt(L"game_version", 0), 6);
}

TEST_F(LauncherIni, AFileCreatedByTheLauncherPathLineTakesTheProfileSectionBelowIt) {
  recordLauncherPath(folder(), L"C:\\Solvane.exe");
  EXPECT_EQ(bytes(), "launcher=C:\\Solvane.exe\r\n");
  profileWrite(L"Config", L"game_version", L"9");
  EXPECT_EQ(readInstalledVersions(folder()).gameVersion, 9);
  EXPECT_EQ(profileInt(L"game_version", 0), 9);
}

}  // namespace
}  // namespace solvane
