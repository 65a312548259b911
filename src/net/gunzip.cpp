/*
 * Unpacks a gzip archive, read from an open file or from memory, into a destination file whose
 * content must come to exactly the expected size. Both entry points meet in unpackInto, which
 * finds or makes the buffers, sets up a SourceReader and an UnpackedOutput, and has unpack choose
 * by the first two bytes between inflateMembers and a plain copy. The output's byte count runs on
 * across members, so the size limit covers them together. An empty FailureCause means success.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/digests.h"
#include "net/gunzip_members.h"
#include "platform/last_error.h"

namespace solvane {

namespace gunzip {

namespace {

// Enough for two unpacks at once (a read piece and a window each); never
// freed, so an unpack still running while the program ends finds them.
struct SpareBlocks {
  static constexpr std::size_t kMost = 4;
  std::mutex mutex;
  std::vector<std::pair<std::size_t, unsigned char*>> blocks;
};

SpareBlocks& spareBlocks() {
  static SpareBlocks* spares = new SpareBlocks;
  return *spares;
}

}  // namespace

// Nothing may be thrown from a deleter: the block is either listed as a spare or, when the list is
// full or cannot grow, deleted.
void BlockReturn::operator()(unsigned char* block) const noexcept {
  if (!block) return;
  try {
    SpareBlocks& spares = spareBlocks();
    const std::lock_guard lock(spares.mutex);
    spares.blocks.reserve(SpareBlocks::kMost);
    if (spares.blocks.size() < SpareBlocks::kMost) {
      spares.blocks.emplace_back(size, block);
      return;
    }
  } catch (...) {
    // No room to keep it: it goes back to the system.
  }
  delete[] block;
}

Bytes newBlock(std::size_t size) {
  {
    SpareBlocks& spares = spareBlocks();
    const std::lock_guard lock(spares.mutex);
    const auto spare = std::find_if(spares.blocks.begin(), spares.blocks.end(),
                                    [&](const auto& block) { return block.first == size; });
    if (spare != spares.blocks.end()) {
      // Takes ownership before the entry is erased, as erase invalidates the iterator.
      Bytes block(spare->second, BlockReturn{size});
      spares.blocks.erase(spare);
      return block;
    }
  }
  return Bytes(new unsigned char[size], BlockReturn{size});
}

Bytes newPiece() { return newBlock(kReadPieceBytes); }

FailureCause unpackFailure(std::string detail) {
  FailureCause cause;
  cause.what = kCauseUnpack;
  cause.detail = std::move(detail);
  return cause;
}

FailureCause outOfMemory() {
  FailureCause cause;
  cause.what = kCauseOutOfMemory;
  cause.local = true;
  return cause;
}

// With 100 bytes expected, 90 written and a capacity of 64, this gives 11: the ten still missing
// and one that shows the content is too long. At the exact size it still gives 1. The subtraction
// cannot wrap, as add keeps `written` from passing `expectedBytes`.
std::size_t UnpackedOutput::room(std::size_t capacity) const {
  const std::uint64_t left = expectedBytes - written;
  return left >= capacity ? capacity : static_cast<std::size_t>(left) + 1;
}

FailureCause UnpackedOutput::write(const unsigned char* bytes, std::size_t count) {
  if (FailureCause cause = add(count); !cause.empty()) return cause;
  return store(bytes, count);
}

FailureCause UnpackedOutput::add(std::size_t count) {
  // Compares with what is left, since a sum with `written` could overflow. A refused count leaves
  // `written` unchanged, and write then stores nothing of that piece.
  if (count > expectedBytes - written) {
    return unpackFailure("content longer than " + std::to_string(expectedBytes) + " bytes");
  }
  written += count;
  return {};
}

FailureCause UnpackedOutput::store(const unsigned char* bytes, std::size_t count) const {
  if (count > 0 && std::fwrite(bytes, 1, count, destination) != count) {
    return localFailure(kCauseWrite, {}, platform::currentSystemError());
  }
  return {};
}

FailureCause UnpackedOutput::incomplete() const {
  if (written == expectedBytes) return {};
  return unpackFailure("content of " + std::to_string(written) + " bytes, " +
                       std::to_string(expectedBytes) + " expected");
}

constexpr unsigned char kGzipMagic[kMagicBytes] = {0x1f, 0x8b};

bool SourceReader::readMore(std::size_t keepBehind) {
  // There may be fewer bytes behind `next` than asked for: with `next` 3 bytes in and 8 wanted, 3
  // are kept.
  const std::size_t kept = std::min(keepBehind, static_cast<std::size_t>(next - buffer));
  std::memmove(buffer, next - kept, kept + available);
  next = buffer + kept;
  // Callers must leave some room: a full buffer would read 0 bytes, which counts as the end below.
  const std::size_t room = kReadPieceBytes - kept - available;
  std::size_t read = 0;
  if (file) {
    read = std::fread(next + available, 1, room, file);
  } else {
    read = std::min(room, memoryLeft);
    if (read > 0) std::memcpy(next + available, memory, read);
    memory += read;
    memoryLeft -= read;
  }
  available += read;
  // A short read is no end yet; only a read of nothing is, and ferror then tells an error from the
  // end of the file.
  if (read == 0) {
    atEnd = true;
    failed = file && std::ferror(file) != 0;
  }
  return read > 0;
}

void SourceReader::readAtLeast(std::size_t count) {
  while (available < count && readMore()) {
  }
}

bool SourceReader::startsWithGzipMagic() const {
  return available >= sizeof kGzipMagic && std::memcmp(next, kGzipMagic, sizeof kGzipMagic) == 0;
}

void InflateEnd::operator()(z_stream* stream) const noexcept {
  inflateEnd(stream);
  delete stream;
}

ZlibInflater newZlibInflater(int windowBits) {
  // make_unique zeroes the struct, which makes zlib use its default allocator. InflateEnd takes
  // over only after a successful init, as inflateEnd needs an initialised stream.
  auto stream = std::make_unique<z_stream>();
  if (inflateInit2(stream.get(), windowBits) != Z_OK) return nullptr;
  return ZlibInflater(stream.release());
}

std::string zlibErrorText(const z_stream& stream, int code) {
  return stream.msg ? stream.msg : "inflate error " + std::to_string(code);
}

FailureCause readFailure(const SourceReader& source) {
  if (!source.failed) return {};
  return localFailure(kCauseRead, {}, platform::currentSystemError());
}

FailureCause endsEarly(const SourceReader& source) {
  return source.failed ? readFailure(source) : unpackFailure("archive ends early");
}

}  // namespace gunzip

struct GunzipWorkspace::Parts {
  gunzip::Bytes readBuffer = gunzip::newPiece();
  gunzip::InflaterStatePtr inflater = gunzip::newInflaterState();
};

namespace {

using gunzip::SourceReader;
using gunzip::UnpackedOutput;

// Input without the gzip magic, as zlib's file reader gives it.
FailureCause copyAsIs(SourceReader& source, UnpackedOutput& output) {
  // The first pass writes what unpack read to look for the magic, which may be 0 bytes; taking it
  // all frees the whole buffer for the next read.
  do {
    if (FailureCause cause = output.write(source.next, source.available); !cause.empty()) {
      return cause;
    }
    source.take(source.available);
  } while (source.readMore());
  return gunzip::readFailure(source);
}

// Empty when all of the source has been read as a whole stream (or copied).
FailureCause unpack(SourceReader& reader, UnpackedOutput& output, GunzipWorkspace::Parts& parts) {
  reader.readAtLeast(gunzip::kMagicBytes);
  // Checked before the choice: a failed read would otherwise pass for a short source without the
  // magic.
  if (FailureCause cause = gunzip::readFailure(reader); !cause.empty()) return cause;
  return reader.startsWithGzipMagic() ? gunzip::inflateMembers(reader, output, *parts.inflater)
                                      : copyAsIs(reader, output);
}

}  // namespace

struct WorkspaceAccess {
  static std::unique_ptr<GunzipWorkspace::Parts>& parts(GunzipWorkspace& workspace) {
    return workspace.parts_;
  }
};

namespace {

// gunzipFile's work, from an open file or, when `source` is null, from
// `archive` in memory.
FailureCause unpackInto(std::FILE* source, std::string_view archive, std::FILE* destination,
                        std::uint64_t expectedBytes, GunzipWorkspace* workspace) {
  // Holds the parts when the caller lends no workspace, and gives them up on return. A lent one
  // keeps its parts, so it can serve one unpack at a time.
  GunzipWorkspace own;
  std::unique_ptr<GunzipWorkspace::Parts>& parts =
      WorkspaceAccess::parts(workspace ? *workspace : own);
  if (!parts) parts = std::make_unique<GunzipWorkspace::Parts>();
  if (!parts->inflater) return gunzip::outOfMemory();
  // Whatever the stream still buffers goes out first; reading starts at the start.
  if (source && (std::fflush(source) != 0 || std::fseek(source, 0, SEEK_SET) != 0)) {
    return localFailure(kCauseOpen, {}, platform::currentSystemError());
  }
  SourceReader reader{source, parts->readBuffer.get()};
  if (!source) {
    reader.memory = reinterpret_cast<const unsigned char*>(archive.data());
    reader.memoryLeft = archive.size();
  }
  UnpackedOutput output{destination, expectedBytes};
  FailureCause cause = unpack(reader, output, *parts);
  if (cause.empty()) cause = output.incomplete();
  // Flushed after a failure too, so that what was unpacked reaches the file. A full disk may show
  // only here, as fwrite buffers.
  const bool written = std::fflush(destination) == 0;
  if (cause.empty() && !written) {
    return localFailure(kCauseWrite, {}, platform::currentSystemError());
  }
  return cause;
}

}  // namespace

// Defined here, where Parts is complete, as deleting it through unique_ptr needs.
GunzipWorkspace::GunzipWorkspace() = default;
GunzipWorkspace::~GunzipWorkspace() = default;

// `source` must not be null, as unpackInto would then read the empty archive passed beside it.
FailureCause gunzipFile(std::FILE* source, std::FILE* destination, std::uint64_t expectedBytes,
                        GunzipWorkspace* workspace) {
  return unpackInto(source, {}, destination, expectedBytes, workspace);
}

FailureCause gunzipMemory(std::string_view archive, std::FILE* destination,
                          std::uint64_t expectedBytes, GunzipWorkspace* workspace) {
  return unpackInto(nullptr, archive, destination, expectedBytes, workspace);
}

}  // namespace solvane
