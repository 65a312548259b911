// Writes a game version into launcher.ini of the folder given as argument;
// exits 1 when the write failed. Lets a test run the write as another user.
#include <cstdio>

#include "platform/profile.h"
#include "platform/text_conversion.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::wstring file = solvane::toWide(argv[1]) + L"\\launcher.ini";
  return solvane::platform::writeProfileString(file, L"Config", L"game_version", L"6") ? 0 : 1;
}
