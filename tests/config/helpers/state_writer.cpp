// Writes game version 6 into launcher.ini of the folder given as argument;
// exits 0 when the file then holds it, 1 otherwise. Lets a test run the write
// as another user.
#include <filesystem>

#include "config/launcher_state.h"
#include "platform/text_conversion.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path game(argv[1]);
  // Held as the launcher holds its game folder, below the folder above it.
  const auto folder = solvane::platform::HeldRoot::hold(game.parent_path().wstring(),
                                                        game.filename().wstring(), true);
  solvane::writeGameVersion(folder, 6);
  return solvane::readInstalledVersions(folder).gameVersion == 6 ? 0 : 1;
}
