#include <cstdio>

#include "net/crc32_update.h"
#include "net/digests.h"

namespace solvane {

namespace {

std::string hexOf(std::uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(crc));
  return text;
}

// The CRC-32 of the rest of an open file, read in pieces into `piece`.
std::uint32_t crcOfRest(std::FILE* file, unsigned char* piece, std::size_t pieceBytes) {
  std::uint32_t crc = 0;
  while (const std::size_t read = std::fread(piece, 1, pieceBytes, file)) {
    crc = crc::update(crc, piece, read);
  }
  return crc;
}

}  // namespace

std::string crc32Hex(std::span<const unsigned char> bytes) {
  return hexOf(crc::update(0, bytes.data(), bytes.size()));
}

std::string crc32FileHex(std::FILE* file) { return Crc32Reader().fileHex(file); }

Crc32Reader::Crc32Reader() : piece_(std::make_unique_for_overwrite<unsigned char[]>(kPieceBytes)) {}

Crc32Reader::~Crc32Reader() = default;

std::string Crc32Reader::fileHex(std::FILE* file) {
  return hexOf(crcOfRest(file, piece_.get(), kPieceBytes));
}

}  // namespace solvane
