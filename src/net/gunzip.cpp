#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>

#include "net/digests.h"
#include "platform/last_error.h"

namespace solvane {

namespace {

using Bytes = std::unique_ptr<unsigned char[]>;

Bytes newPiece() { return std::make_unique_for_overwrite<unsigned char[]>(kReadPieceBytes); }

// The archive's content is damaged or not the size it should be: not a
// failure of this machine.
FailureCause unpackFailure(std::string detail) {
  FailureCause cause;
  cause.what = kCauseUnpack;
  cause.detail = std::move(detail);
  return cause;
}

void note(FailureCause* cause, FailureCause found) {
  if (cause) *cause = std::move(found);
}

// The destination, written up to the expected size and never past it.
struct UnpackedOutput {
  std::FILE* destination;
  std::uint64_t expectedBytes;
  FailureCause* cause;
  std::uint64_t written = 0;

  // How much of an output buffer of `capacity` bytes to offer: one byte past
  // the expected size at most, so unpacking stops as soon as the content
  // would pass it.
  std::size_t room(std::size_t capacity) const {
    const std::uint64_t left = expectedBytes - written;
    return left >= capacity ? capacity : static_cast<std::size_t>(left) + 1;
  }

  // False, with the cause noted, when the bytes would pass the expected size
  // or cannot be written.
  bool write(const unsigned char* bytes, std::size_t count) {
    if (count > expectedBytes - written) {
      note(cause, unpackFailure("content longer than " + std::to_string(expectedBytes) + " bytes"));
      return false;
    }
    written += count;
    if (std::fwrite(bytes, 1, count, destination) != count) {
      note(cause, localFailure(kCauseWrite, {}, platform::lastSystemError()));
      return false;
    }
    return true;
  }

  // False, with the cause noted, when the content ended short of the
  // expected size.
  bool complete() const {
    if (written == expectedBytes) return true;
    note(cause, unpackFailure("content of " + std::to_string(written) + " bytes, " +
                              std::to_string(expectedBytes) + " expected"));
    return false;
  }
};

constexpr unsigned char kGzipMagic[] = {0x1f, 0x8b};

// The source from its start, read in large pieces; the bytes inflate has not
// taken yet stay at the front of the buffer.
struct SourceReader {
  std::FILE* file;
  Bytes buffer = newPiece();
  unsigned char* next = buffer.get();
  std::size_t available = 0;
  bool atEnd = false;
  bool failed = false;

  // Moves what is left to the front and reads more behind it. False at the
  // end of the file or after a read error (`failed`).
  bool readMore() {
    std::memmove(buffer.get(), next, available);
    next = buffer.get();
    const std::size_t read = std::fread(next + available, 1, kReadPieceBytes - available, file);
    available += read;
    if (read == 0) {
      atEnd = true;
      failed = std::ferror(file) != 0;
    }
    return read > 0;
  }

  // At least `count` (a few) bytes ahead, unless the file ends first.
  void readAtLeast(std::size_t count) {
    while (available < count && readMore()) {
    }
  }

  void take(std::size_t count) {
    next += count;
    available -= count;
  }

  bool startsWithGzipMagic() const {
    return available >= sizeof kGzipMagic && std::memcmp(next, kGzipMagic, sizeof kGzipMagic) == 0;
  }
};

bool readFailed(const SourceReader& source, FailureCause* cause) {
  if (source.failed) note(cause, localFailure(kCauseRead, {}, platform::lastSystemError()));
  return source.failed;
}

// Input without the gzip magic, as zlib's file reader gives it.
bool copyAsIs(SourceReader& source, UnpackedOutput& output, FailureCause* cause) {
  do {
    if (!output.write(source.next, source.available)) return false;
    source.take(source.available);
  } while (source.readMore());
  return !readFailed(source, cause);
}

struct InflateEnd {
  void operator()(z_stream* stream) const noexcept {
    inflateEnd(stream);
    delete stream;
  }
};
using Inflater = std::unique_ptr<z_stream, InflateEnd>;

// zlib's inflater for gzip members: it checks each member's header, its
// deflate data and its trailer (CRC-32 and length of the content).
Inflater newGzipInflater() {
  auto stream = std::make_unique<z_stream>();
  constexpr int kGzipOnly = 15 + 16;  // the largest window, gzip wrapper only
  if (inflateInit2(stream.get(), kGzipOnly) != Z_OK) return nullptr;
  return Inflater(stream.release());
}

std::string inflateErrorText(const z_stream& stream, int code) {
  return stream.msg ? stream.msg : "inflate error " + std::to_string(code);
}

// One gzip member from its header to the end of its trailer. True only once
// inflate has reached the end of the deflate data and found the trailer to
// match: an archive that stops anywhere before is cut short, however much
// content it gave.
bool inflateMember(z_stream& stream, SourceReader& source, UnpackedOutput& output,
                   unsigned char* piece, FailureCause* cause) {
  for (;;) {
    if (source.available == 0) source.readMore();
    stream.next_in = source.next;
    stream.avail_in = static_cast<uInt>(source.available);
    const auto offered = static_cast<uInt>(output.room(kReadPieceBytes));
    stream.next_out = piece;
    stream.avail_out = offered;
    const int result = inflate(&stream, Z_NO_FLUSH);
    // inflate keeps every byte it takes in its own state.
    const std::size_t taken = source.available - stream.avail_in;
    const std::size_t produced = offered - stream.avail_out;
    source.take(taken);
    if (!output.write(piece, produced)) return false;
    if (result == Z_STREAM_END) return true;
    if (result != Z_OK && result != Z_BUF_ERROR) {
      note(cause, unpackFailure(inflateErrorText(stream, result)));
      return false;
    }
    // No step without more input: only the end of the file stops it so.
    if (result == Z_BUF_ERROR || (taken == 0 && produced == 0)) {
      if (source.available != 0) {
        note(cause, unpackFailure("inflate stopped without an end"));
        return false;
      }
      if (source.atEnd) {
        if (!readFailed(source, cause)) note(cause, unpackFailure("archive ends early"));
        return false;
      }
    }
  }
}

// Every member in turn. As with zlib's file reader, a member follows only
// where the gzip magic does; anything else after a complete member is
// ignored (the gzip command accepts such padding too).
bool inflateMembers(SourceReader& source, UnpackedOutput& output, FailureCause* cause) {
  const Inflater inflater = newGzipInflater();
  if (!inflater) {
    FailureCause noMemory;
    noMemory.what = kCauseOutOfMemory;
    noMemory.local = true;
    note(cause, std::move(noMemory));
    return false;
  }
  const Bytes piece = newPiece();
  for (;;) {
    if (!inflateMember(*inflater, source, output, piece.get(), cause)) return false;
    source.readAtLeast(sizeof kGzipMagic);
    if (readFailed(source, cause)) return false;
    if (!source.startsWithGzipMagic()) return true;
    inflateReset(inflater.get());
  }
}

// True when all of the source has been read as a whole stream (or copied).
bool unpack(std::FILE* source, UnpackedOutput& output, FailureCause* cause) {
  // Whatever the stream still buffers goes out first; reading starts at the start.
  if (std::fflush(source) != 0 || std::fseek(source, 0, SEEK_SET) != 0) {
    note(cause, localFailure(kCauseOpen, {}, platform::lastSystemError()));
    return false;
  }
  SourceReader reader{source};
  reader.readAtLeast(sizeof kGzipMagic);
  if (readFailed(reader, cause)) return false;
  return reader.startsWithGzipMagic() ? inflateMembers(reader, output, cause)
                                      : copyAsIs(reader, output, cause);
}

}  // namespace

bool gunzipFile(std::FILE* source, std::FILE* destination, std::uint64_t expectedBytes,
                FailureCause* cause) {
  UnpackedOutput output{destination, expectedBytes, cause};
  const bool complete = unpack(source, output, cause) && output.complete();
  const bool written = std::fflush(destination) == 0;
  if (complete && !written) note(cause, localFailure(kCauseWrite, {}, platform::lastSystemError()));
  return complete && written;
}

}  // namespace solvane
