#pragma once

// The CRC-32 (ISO-HDLC) step the digests share. crc32_isal.cpp or
// crc32_zlib.cpp (picked by CMake, beside the inflater) computes it.

#include <cstddef>
#include <cstdint>

namespace solvane::crc {

// The running CRC-32 (0 for no bytes) extended by `size` bytes.
std::uint32_t update(std::uint32_t crc, const unsigned char* bytes, std::size_t size);

}  // namespace solvane::crc
