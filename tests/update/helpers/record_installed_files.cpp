// Adds the paths listed one per line in a file to a game folder's unins.ini,
// the way an update pass does, so that a test can stop it at any system call:
//   solvane-record-installed-files <game folder> <file of paths>
#include <fstream>
#include <string>
#include <vector>

#include "game/installed_files.h"
#include "platform/text_conversion.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream list(argv[2], std::ios::binary);
  if (!list) return 2;
  std::vector<std::string> paths;
  for (std::string line; std::getline(list, line);) paths.push_back(line);
  solvane::recordInstalledFiles(solvane::toWide(argv[1]), paths);
  return 0;
}
