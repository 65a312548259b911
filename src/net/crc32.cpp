#include <zlib.h>

#include <cstdio>
#include <vector>

#include "net/digests.h"

namespace solvane {

std::string crc32FileHex(std::FILE* file) {
  std::vector<unsigned char> piece(65536);
  uLong crc = crc32(0L, Z_NULL, 0);
  while (const std::size_t read = std::fread(piece.data(), 1, piece.size(), file)) {
    crc = crc32(crc, piece.data(), static_cast<uInt>(read));
  }
  char text[9];
  std::snprintf(text, sizeof text, "%08lX", crc & 0xFFFFFFFFUL);
  return text;
}

}  // namespace solvane
