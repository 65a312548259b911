#include <zlib.h>

#include <algorithm>

#include "net/crc32_update.h"

namespace solvane::crc {

std::uint32_t update(std::uint32_t crc, const unsigned char* bytes, std::size_t size) {
  // zlib takes a 32-bit length.
  while (size > 0) {
    const auto part = static_cast<uInt>(std::min<std::size_t>(size, std::size_t{1} << 30));
    crc = static_cast<std::uint32_t>(crc32(crc, bytes, part));
    bytes += part;
    size -= part;
  }
  return crc;
}

}  // namespace solvane::crc
