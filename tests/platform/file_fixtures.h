#pragma once

// Small pieces shared by the platform layer's portable and Linux-only tests.

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "support/test_support.h"

namespace solvane::platform::test {

inline std::wstring wide(const std::filesystem::path& path) { return path.wstring(); }

// The whole content of an open file, read from its start.
inline std::string contentOf(FilePtr file) {
  std::string content;
  if (!file) return content;
  std::rewind(file.get());
  for (int c; (c = std::fgetc(file.get())) != EOF;) content.push_back(static_cast<char>(c));
  return content;
}

inline bool writeAndClose(FilePtr file, const std::string& content) {
  if (!file) return false;
  return std::fwrite(content.data(), 1, content.size(), file.get()) == content.size() &&
         std::fclose(file.release()) == 0;
}

// The three files of a self-update's swap, in a fresh folder.
struct Swap {
  solvane::test::TempDir dir;
  std::filesystem::path current = dir / "solvane-launcher";
  std::filesystem::path replacement = dir / "latest_launcher.download";
  std::filesystem::path backup = dir / "old_launcher.bak";

  Swap() {
    solvane::test::writeFile(current, "old");
    solvane::test::writeFile(replacement, "new");
  }
  bool run() const { return replaceKeepingBackup(wide(current), wide(replacement), wide(backup)); }
};

}  // namespace solvane::platform::test
