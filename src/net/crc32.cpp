#if SOLVANE_USE_ISAL
#include <isa-l/crc.h>
#else
#include <zlib.h>
#endif

#include <algorithm>
#include <cstdio>

#include "net/digests.h"

namespace solvane {

namespace {

using PieceBuffer = std::unique_ptr<unsigned char[]>;

PieceBuffer newPiece() { return std::make_unique_for_overwrite<unsigned char[]>(kReadPieceBytes); }

// The running CRC-32 (0 for no bytes) extended by `size` bytes.
std::uint32_t crc32Update(std::uint32_t crc, const unsigned char* bytes, std::size_t size) {
#if SOLVANE_USE_ISAL
  return crc32_gzip_refl(crc, bytes, size);
#else
  // zlib takes a 32-bit length.
  while (size > 0) {
    const auto part = static_cast<uInt>(std::min<std::size_t>(size, std::size_t{1} << 30));
    crc = static_cast<std::uint32_t>(crc32(crc, bytes, part));
    bytes += part;
    size -= part;
  }
  return crc;
#endif
}

std::string hexOf(std::uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(crc));
  return text;
}

// The CRC-32 of the rest of an open file, read in pieces into `piece`.
std::uint32_t crcOfRest(std::FILE* file, unsigned char* piece, std::size_t pieceBytes) {
  std::uint32_t crc = 0;
  while (const std::size_t read = std::fread(piece, 1, pieceBytes, file)) {
    crc = crc32Update(crc, piece, read);
  }
  return crc;
}

}  // namespace

std::string crc32FileHex(std::FILE* file) {
  const PieceBuffer piece = newPiece();
  return hexOf(crcOfRest(file, piece.get(), kReadPieceBytes));
}

Crc32Reader::Crc32Reader() : piece_(std::make_unique_for_overwrite<unsigned char[]>(kPieceBytes)) {}

Crc32Reader::~Crc32Reader() = default;

std::string Crc32Reader::fileHex(std::FILE* file) {
  return hexOf(crcOfRest(file, piece_.get(), kPieceBytes));
}

}  // namespace solvane
