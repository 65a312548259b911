#if SOLVANE_USE_ISAL
#include <isa-l/crc.h>
#else
#include <zlib.h>
#endif

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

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

}  // namespace

std::string crc32FileHex(std::FILE* file) {
  const PieceBuffer piece = newPiece();
  std::uint32_t crc = 0;
  while (const std::size_t read = std::fread(piece.get(), 1, kReadPieceBytes, file)) {
    crc = crc32Update(crc, piece.get(), read);
  }
  return hexOf(crc);
}

// Two buffers: the caller reads into one while the helper computes the other.
// Pieces reach the helper in file order, and `crc` belongs to the helper while
// any piece is queued and to the caller while none is.
struct OverlappedCrc32::Pipeline {
  struct Piece {
    PieceBuffer bytes = newPiece();
    std::size_t size = 0;
    bool queued = false;
  };

  std::array<Piece, 2> pieces;
  std::mutex mutex;
  std::condition_variable queuedOrStopping;
  std::condition_variable computed;
  std::array<Piece*, 2> queue{};  // in file order from queueFront
  std::size_t queueFront = 0;
  std::size_t queueCount = 0;
  std::uint32_t crc = 0;
  bool stopping = false;
  std::thread helper;

  Pipeline() {
    try {
      helper = std::thread([this] { computeQueued(); });
    } catch (const std::system_error&) {
      // No thread to be had: the caller computes every piece itself.
    }
  }

  ~Pipeline() {
    if (!helper.joinable()) return;
    {
      const std::lock_guard lock(mutex);
      stopping = true;
    }
    queuedOrStopping.notify_one();
    helper.join();
  }

  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // The helper thread's body.
  void computeQueued() {
    std::unique_lock lock(mutex);
    for (;;) {
      queuedOrStopping.wait(lock, [this] { return queueCount > 0 || stopping; });
      if (queueCount == 0) return;
      Piece& piece = *queue[queueFront];
      lock.unlock();
      crc = crc32Update(crc, piece.bytes.get(), piece.size);
      lock.lock();
      piece.queued = false;
      queueFront = (queueFront + 1) % queue.size();
      --queueCount;
      computed.notify_one();
    }
  }

  void hand(Piece& piece) {
    {
      const std::lock_guard lock(mutex);
      piece.queued = true;
      queue[(queueFront + queueCount) % queue.size()] = &piece;
      ++queueCount;
    }
    queuedOrStopping.notify_one();
  }

  void waitUntilFree(const Piece& piece) {
    std::unique_lock lock(mutex);
    computed.wait(lock, [&piece] { return !piece.queued; });
  }

  void waitUntilAllComputed() {
    std::unique_lock lock(mutex);
    computed.wait(lock, [this] { return queueCount == 0; });
  }

  bool allComputed() {
    const std::lock_guard lock(mutex);
    return queueCount == 0;
  }

  std::uint32_t fileCrc(std::FILE* file) {
    waitUntilAllComputed();
    crc = 0;
    for (std::size_t next = 0;; next ^= 1) {
      Piece& piece = pieces[next];
      waitUntilFree(piece);
      piece.size = std::fread(piece.bytes.get(), 1, kReadPieceBytes, file);
      if (piece.size == 0) break;
      // A short piece is the last: with nothing queued before it, computing
      // it here costs less than handing it over (every small file).
      if (!helper.joinable() || (piece.size < kReadPieceBytes && allComputed())) {
        crc = crc32Update(crc, piece.bytes.get(), piece.size);
        continue;
      }
      hand(piece);
    }
    waitUntilAllComputed();
    return crc;
  }
};

OverlappedCrc32::OverlappedCrc32() : pipeline_(std::make_unique<Pipeline>()) {}

OverlappedCrc32::~OverlappedCrc32() = default;

std::string OverlappedCrc32::fileHex(std::FILE* file) { return hexOf(pipeline_->fileCrc(file)); }

}  // namespace solvane
