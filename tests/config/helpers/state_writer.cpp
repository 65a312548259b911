// Writes game version 6 into launcher.ini of the folder given as argument;
// exits 0 when the file then holds it, 1 otherwise. Lets a test run the write
// as another user.
#include "config/launcher_state.h"
#include "platform/text_conversion.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::wstring folder = solvane::toWide(argv[1]);
  solvane::writeGameVersion(folder, 6);
  return solvane::readInstalledVersions(folder).gameVersion == 6 ? 0 : 1;
}
