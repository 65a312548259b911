// Adds the paths listed one per line in a file to a game folder's unins.ini,
// the way an update pass does, so that a test can stop it at any system call:
//   solvane-record-installed-files <game folder> <file of paths>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "game/installed_files.h"
#include "platform/contained_files.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream list(argv[2], std::ios::binary);
  if (!list) return 2;
  std::vector<std::string> paths;
  for (std::string line; std::getline(list, line);) paths.push_back(line);
  const std::filesystem::path folder(argv[1]);
  const auto root = solvane::platform::HeldRoot::hold(folder.parent_path().wstring(),
                                                      folder.filename().wstring(), false);
  if (!root.held()) return 2;
  solvane::recordInstalledFiles(root, std::vector<std::string_view>(paths.begin(), paths.end()));
  return 0;
}
