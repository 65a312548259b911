#pragma once

// Content-defined chunks: a file is cut where a rolling hash of the last 64
// bytes meets a condition, so a cut depends only on the bytes just before it.
// Bytes inserted or removed in one place change the chunks around that place
// and leave every later cut where it was (shifted with the content). The
// publisher cuts every released file with this rule and the launcher cuts the
// installed files with it, so both must keep it exactly. Any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace solvane {

struct ChunkBounds {
  std::int64_t minBytes = 0;
  std::int64_t averageBytes = 0;  // a power of two
  std::int64_t maxBytes = 0;
};

// The bounds every release is cut with.
inline constexpr ChunkBounds kChunkBounds{std::int64_t{8} << 10, std::int64_t{32} << 10,
                                          std::int64_t{128} << 10};

// Length of the first chunk of `data`: a cut point between the minimum and the
// maximum, or all of `data` when it ends before one is found (the caller
// passes at least maxBytes while more input follows).
std::size_t firstChunkLength(std::span<const unsigned char> data,
                             const ChunkBounds& bounds = kChunkBounds);

// Reads a stream and hands out its chunks in order, holding at most twice the
// maximum chunk length in memory whatever the stream's length. Owns that buffer.
class ChunkReader {
 public:
  // Fills up to `size` bytes at `into`; returns how many, 0 at the end; a
  // negative result is a read error.
  using Read = std::function<std::int64_t(unsigned char* into, std::size_t size)>;

  explicit ChunkReader(Read read, const ChunkBounds& bounds = kChunkBounds);
  ~ChunkReader();
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // The next chunk's bytes, valid until the next call; empty at the end of
  // the stream or after a read error (failed() tells them apart).
  std::span<const unsigned char> next();
  bool failed() const { return failed_; }
  // Offset of the chunk the last next() returned.
  std::int64_t offset() const { return offset_; }

 private:
  bool fill();

  Read read_;
  ChunkBounds bounds_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t start_ = 0;  // first byte not yet handed out
  std::size_t end_ = 0;    // one past the last byte read
  std::int64_t offset_ = 0;
  std::int64_t nextOffset_ = 0;
  bool atEnd_ = false;
  bool failed_ = false;
};

}  // namespace solvane
