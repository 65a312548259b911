#include <isa-l/crc.h>

#include "net/crc32_update.h"

namespace solvane::crc {

std::uint32_t update(std::uint32_t crc, const unsigned char* bytes, std::size_t size) {
  return crc32_gzip_refl(crc, bytes, size);
}

}  // namespace solvane::crc
