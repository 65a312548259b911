#pragma once

// One private folder under the temporary directory per fuzzing process, made
// on first use and removed when the process ends normally. Targets that read
// files from a game folder write each input into it.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/contained_files.h"

namespace solvane::fuzz {

inline void removeScratchFolder();

inline const std::filesystem::path& scratchFolder() {
  static const std::filesystem::path folder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/solvane-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    return std::filesystem::path(pattern);
  }();
  static const bool cleanupRegistered = std::atexit(removeScratchFolder) == 0;
  (void)cleanupRegistered;
  return folder;
}

// The scratch folder held as the launcher holds its game folder.
inline platform::HeldRoot heldScratchFolder() {
  const std::filesystem::path& folder = scratchFolder();
  return platform::HeldRoot::hold(folder.parent_path().wstring(), folder.filename().wstring(),
                                  false);
}

inline void removeScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(scratchFolder(), ignored);
}

// Replaces the file's content with `bytes`; aborts if that is impossible, as
// the target would otherwise test something other than the input.
inline void writeWholeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
      std::fclose(file) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

}  // namespace solvane::fuzz
