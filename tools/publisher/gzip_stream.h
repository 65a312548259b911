#pragma once

// gzip files written and read through streams the tool opens itself: zlib's
// own file functions take narrow paths, which cannot name every file on
// Windows. Any thread.

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace solvane::publisher {

// Compresses into a new gzip file at the highest level. Owns the compressor.
class GzipWriter {
 public:
  // Throws PublishError if the file cannot be created.
  explicit GzipWriter(const std::filesystem::path& path);
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  // Both throw PublishError naming the file when it cannot be written.
  void write(const char* data, std::size_t size);
  void finish();

 private:
  void compress(const char* data, std::size_t size, int flush);

  std::string shown_;
  std::ofstream out_;
  z_stream stream_{};
  std::vector<char> buffer_;
};

struct GzipContent {
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
};

// The length and CRC-32 of the content of a gzip file (of all its members, as
// the launcher's unpacking reads them); empty when the file cannot be read or
// is not complete gzip.
std::optional<GzipContent> measureGzipContent(const std::filesystem::path& archive);

}  // namespace solvane::publisher
