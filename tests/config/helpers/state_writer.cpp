// Writes game version 6 into launcher.ini of the folder given as argument;
// exits 0 when the file then holds it, 1 otherwise. With "rollout" after the
// folder it asks for the kept rollout number instead: 0 when there is one, 1
// when none could be kept. Lets a test run the write as another user.
#include <filesystem>
#include <string_view>

#include "config/launcher_state.h"
#include "platform/text_conversion.h"

int main(int argc, char** argv) {
  const bool rollout = argc == 3 && std::string_view(argv[2]) == "rollout";
  if (argc != 2 && !rollout) return 2;
  const std::filesystem::path game(argv[1]);
  // Held as the launcher holds its game folder, below the folder above it.
  const auto folder = solvane::platform::HeldRoot::hold(game.parent_path().wstring(),
                                                        game.filename().wstring(), true);
  if (rollout) return solvane::keptRolloutNumber(folder) ? 0 : 1;
  solvane::writeGameVersion(folder, 6);
  return solvane::readInstalledVersions(folder).gameVersion == 6 ? 0 : 1;
}
