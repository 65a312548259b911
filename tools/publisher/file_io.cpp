/*
 * Reads files whole and replaces them through a sibling file, which is removed again if writing or
 * renaming fails.
 */
#include "file_io.h"

#include <fstream>
#include <sstream>

#include "publish_error.h"
#include "utf8_paths.h"

namespace solvane::publisher {

namespace fs = std::filesystem;

std::string readWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void replaceFileContent(const fs::path& path, std::string_view content) {
  fs::path temporary = path;
  // Appended to the full name, so list.txt gives list.txt.new in the same folder, where a rename
  // need not cross volumes.
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing flushes the buffer, so a late write error shows in the test below.
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      throw PublishError("cannot write " + utf8Of(temporary));
    }
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) {
    fs::remove(temporary, error);
    throw PublishError("cannot put " + utf8Of(path) + " in place");
  }
}

}  // namespace solvane::publisher
