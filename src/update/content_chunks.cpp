#include "update/content_chunks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace solvane {

namespace {

// The hash shifts one bit per byte, so after 64 bytes the older ones are gone.
constexpr std::size_t kWindowBytes = 64;

// One fixed pseudo-random 64-bit value per byte value (splitmix64 from a fixed
// starting state): part of the cutting rule, the same in every build.
constexpr std::array<std::uint64_t, 256> makeGearTable() {
  std::array<std::uint64_t, 256> table{};
  std::uint64_t state = 0x5eed5eed5eed5eedULL;
  for (std::uint64_t& value : table) {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    value = z ^ (z >> 31);
  }
  return table;
}

constexpr std::array<std::uint64_t, 256> kGear = makeGearTable();

// A cut where the hash's top `bits` bits are all zero. Before the average
// length the rule asks one bit more, after it one bit fewer, which keeps
// the lengths close to the average.
constexpr std::uint64_t topBitsMask(int bits) { return ~std::uint64_t{0} << (64 - bits); }

}  // namespace

std::size_t firstChunkLength(std::span<const unsigned char> data, const ChunkBounds& bounds) {
  const auto minBytes = static_cast<std::size_t>(bounds.minBytes);
  const auto averageBytes = static_cast<std::size_t>(bounds.averageBytes);
  const auto maxBytes = static_cast<std::size_t>(bounds.maxBytes);
  if (data.size() <= minBytes) return data.size();
  const std::size_t end = std::min(data.size(), maxBytes);
  const int bits = std::countr_zero(static_cast<std::uint64_t>(averageBytes));
  const std::uint64_t strict = topBitsMask(bits + 1);
  const std::uint64_t loose = topBitsMask(bits - 1);
  // Hashing starts one window before the minimum, so every decision depends
  // on the 64 bytes before it alone.
  std::uint64_t hash = 0;
  for (std::size_t i = minBytes > kWindowBytes ? minBytes - kWindowBytes : 0; i < minBytes; ++i) {
    hash = (hash << 1) + kGear[data[i]];
  }
  for (std::size_t i = minBytes; i < end; ++i) {
    hash = (hash << 1) + kGear[data[i]];
    const std::uint64_t mask = i < averageBytes ? strict : loose;
    if ((hash & mask) == 0) return i + 1;
  }
  return end;
}

ChunkReader::ChunkReader(Read read, const ChunkBounds& bounds)
    : read_(std::move(read)),
      bounds_(bounds),
      capacity_(2 * static_cast<std::size_t>(bounds.maxBytes)) {
  buffer_ = std::make_unique_for_overwrite<unsigned char[]>(capacity_);
}

ChunkReader::~ChunkReader() = default;

// Tops the buffer up to at least the maximum chunk length past `start_`
// (fewer only at the end of the stream).
bool ChunkReader::fill() {
  const auto wanted = static_cast<std::size_t>(bounds_.maxBytes);
  if (end_ - start_ >= wanted || atEnd_) return true;
  if (start_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  while (end_ < wanted && !atEnd_) {
    const std::int64_t got = read_(buffer_.get() + end_, capacity_ - end_);
    if (got < 0) return false;
    if (got == 0) atEnd_ = true;
    end_ += static_cast<std::size_t>(got);
  }
  return true;
}

std::span<const unsigned char> ChunkReader::next() {
  if (failed_) return {};
  if (!fill()) {
    failed_ = true;
    return {};
  }
  const std::span<const unsigned char> rest(buffer_.get() + start_, end_ - start_);
  const std::size_t length = firstChunkLength(rest, bounds_);
  offset_ = nextOffset_;
  nextOffset_ += static_cast<std::int64_t>(length);
  start_ += length;
  return rest.first(length);
}

}  // namespace solvane
