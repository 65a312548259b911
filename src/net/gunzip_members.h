#pragma once

// What the unpack's two inflaters share: the source read in large pieces,
// the destination written up to the expected size, and the causes they note.
// gunzip_zlib.cpp or gunzip_isal.cpp (picked by CMake) reads the members.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/failure_cause.h"

namespace solvane::gunzip {

// Gives a large block of the unpack back to the spares (at most a few are
// kept), so the next unpack takes it instead of asking the system again: on
// Windows each block this large is fresh memory from the system, and giving
// it back costs as much again, for every archive.
struct BlockReturn {
  std::size_t size = 0;
  void operator()(unsigned char* block) const noexcept;
};
using Bytes = std::unique_ptr<unsigned char[], BlockReturn>;

// A block of `size` bytes, not cleared: a spare of that size or a new one.
Bytes newBlock(std::size_t size);

// A buffer of the unpack's read piece size.
Bytes newPiece();

// The archive's content is damaged or not the size it should be: not a
// failure of this machine.
FailureCause unpackFailure(std::string detail);

// Memory for an inflater's state could not be had (this machine's failure).
FailureCause outOfMemory();

// The gzip magic's length: a member follows where these bytes are next.
inline constexpr std::size_t kMagicBytes = 2;

// The destination, written up to the expected size and never past it.
struct UnpackedOutput {
  std::FILE* destination;
  std::uint64_t expectedBytes;
  std::uint64_t written = 0;

  // How much of an output buffer of `capacity` bytes to offer: one byte past
  // the expected size at most, so unpacking stops as soon as the content
  // would pass it.
  std::size_t room(std::size_t capacity) const;
  // Why not, when the bytes would pass the expected size or cannot be
  // written.
  FailureCause write(const unsigned char* bytes, std::size_t count);
  // The two halves of write, for bytes counted as they are made and written
  // later in larger pieces: why not, when `count` more bytes would pass the
  // expected size; and why not, when bytes counted already cannot be written.
  FailureCause add(std::size_t count);
  FailureCause store(const unsigned char* bytes, std::size_t count) const;
  // Why not, when the content ended short of the expected size.
  FailureCause incomplete() const;
};

// The source from its start, read in large pieces into a buffer of the read
// piece size that the caller owns; the bytes not taken yet stay at the front
// of the buffer.
struct SourceReader {
  std::FILE* file;  // null: the source is `memory`
  unsigned char* buffer;
  unsigned char* next = buffer;
  std::size_t available = 0;
  bool atEnd = false;
  bool failed = false;
  // An archive held in memory, as far as it has not been read into `buffer`.
  const unsigned char* memory = nullptr;
  std::size_t memoryLeft = 0;

  // Moves what is left, and up to `keepBehind` bytes taken just before it, to
  // the front and reads more behind it. False at the end of the file or after
  // a read error (`failed`).
  bool readMore(std::size_t keepBehind = 0);
  // At least `count` bytes ahead, unless the file ends first.
  void readAtLeast(std::size_t count);
  void take(std::size_t count) {
    next += count;
    available -= count;
  }
  // Back or on to `at`, a byte still in the buffer.
  void moveTo(unsigned char* at) {
    available -= static_cast<std::size_t>(at - next);
    next = at;
  }
  bool startsWithGzipMagic() const;
};

struct InflateEnd {
  void operator()(z_stream* stream) const noexcept;
};
// A zlib inflater; null when its state cannot be allocated.
using ZlibInflater = std::unique_ptr<z_stream, InflateEnd>;
// inflateInit2's window bits: the largest window, for gzip members only or
// for bare deflate data.
inline constexpr int kGzipOnly = 15 + 16;
inline constexpr int kBareDeflate = -15;
ZlibInflater newZlibInflater(int windowBits);
// zlib's text for an error of `stream` (code `code`).
std::string zlibErrorText(const z_stream& stream, int code);

// Why not, when reading the source failed.
FailureCause readFailure(const SourceReader& source);
// The source could not be read, or else it ended before the archive did.
FailureCause endsEarly(const SourceReader& source);

// What the inflater keeps from one unpack to the next (its buffers and
// states), defined beside it.
struct InflaterState;
struct InflaterStateDelete {
  void operator()(InflaterState* state) const noexcept;
};
using InflaterStatePtr = std::unique_ptr<InflaterState, InflaterStateDelete>;
// Null when memory runs out.
InflaterStatePtr newInflaterState();

// Every gzip member from the reader's position: empty when each one has been
// read to the end of its deflate data and its trailer matched. A member
// follows only where the gzip magic does; anything else after a complete
// member is ignored. Whatever `state` held before is not used.
FailureCause inflateMembers(SourceReader& source, UnpackedOutput& output, InflaterState& state);

}  // namespace solvane::gunzip
