#pragma once

// The checksum list of one game version. Worker thread only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace solvane {

// The most a checksum list's sealed body may hold: a list of 1,000,000 files
// with paths of about 90 bytes on average (a line is its path plus about 100
// bytes of columns; sealing adds 40%).
inline constexpr std::int64_t kMaxChecksumListBytes = std::int64_t{256} << 20;

struct ChecksumEntry {
  std::string path;  // relative, UTF-8 as written in the list
  // Bytes, 64-bit; a column that is negative or not a number reads as 0.
  std::int64_t size = 0;
  std::int64_t downloadSize = 0;
  std::string crc32;          // upper case
  std::string archiveSha256;  // first 64 characters of the column
  bool needsDownload = false;
  // Set by the scan when it found no archive of this file to continue, so
  // the download does not look again.
  bool noArchiveLeft = false;
};

// Lines of exactly five TAB-separated columns with a usable path, in order;
// every other line is skipped, and so is a line whose path names the same
// file as an earlier line's on Windows (sameFileKey). Empty if no line is
// usable.
std::vector<ChecksumEntry> parseChecksumLines(std::string_view text);

// The sum of the listed sizes, for the progress display; it stops at the
// largest value rather than overflow.
// a + b, or the largest value where the sum would overflow: a list may name
// any 64-bit size, and no disk holds that much.
std::int64_t addSizes(std::int64_t a, std::int64_t b);

std::int64_t listedBytes(const std::vector<ChecksumEntry>& entries);

}  // namespace solvane
