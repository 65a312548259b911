#if SOLVANE_USE_ISAL
#include <isa-l/igzip_lib.h>

#include <cstring>
#else
#include <zlib.h>

#include "platform/gzip_file.h"
#endif

#include <memory>
#include <string>

#include "net/digests.h"
#include "platform/last_error.h"

namespace solvane {

namespace {

using Bytes = std::unique_ptr<unsigned char[]>;

Bytes newPiece() { return std::make_unique_for_overwrite<unsigned char[]>(kReadPieceBytes); }

// The archive's content is damaged or longer than allowed: not a failure of
// this machine.
FailureCause unpackFailure(std::string detail) {
  FailureCause cause;
  cause.what = kCauseUnpack;
  cause.detail = std::move(detail);
  return cause;
}

void note(FailureCause* cause, FailureCause found) {
  if (cause) *cause = std::move(found);
}

// The destination, written up to the limit on the unpacked size.
struct UnpackedOutput {
  std::FILE* destination;
  std::uint64_t maxBytes;
  FailureCause* cause;
  std::uint64_t written = 0;

  // How much of an output buffer of `capacity` bytes to offer: one byte past
  // the limit at most, so unpacking stops as soon as the content would pass it.
  std::size_t room(std::size_t capacity) const {
    const std::uint64_t left = maxBytes - written;
    return left >= capacity ? capacity : static_cast<std::size_t>(left) + 1;
  }

  // False, with the cause noted, when the bytes would pass the limit or cannot
  // be written.
  bool write(const unsigned char* bytes, std::size_t count) {
    if (count > maxBytes - written) {
      note(cause, unpackFailure("content longer than " + std::to_string(maxBytes) + " bytes"));
      return false;
    }
    written += count;
    if (std::fwrite(bytes, 1, count, destination) != count) {
      note(cause, localFailure(kCauseWrite, {}, platform::lastSystemError()));
      return false;
    }
    return true;
  }
};

#if SOLVANE_USE_ISAL

constexpr unsigned char kGzipMagic[] = {0x1f, 0x8b};
// Header flag bits gzip leaves reserved; zlib refuses a member that sets one.
constexpr unsigned char kReservedHeaderFlags = 0xe0;
constexpr std::size_t kHeaderFlagsOffset = 3;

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

std::string inflateErrorText(int code) {
  switch (code) {
    case ISAL_INVALID_BLOCK:
      return "invalid block type";
    case ISAL_INVALID_SYMBOL:
      return "invalid code in compressed data";
    case ISAL_INVALID_LOOKBACK:
      return "invalid distance too far back";
    case ISAL_INVALID_WRAPPER:
      return "invalid gzip header";
    case ISAL_UNSUPPORTED_METHOD:
      return "unknown compression method";
    case ISAL_INCORRECT_CHECKSUM:
      return "CRC-32 or length in the trailer does not match the content";
    default:
      return "inflate error " + std::to_string(code);
  }
}

bool readFailed(const SourceReader& source, FailureCause* cause) {
  if (source.failed) note(cause, localFailure(kCauseRead, {}, platform::lastSystemError()));
  return source.failed;
}

// Input without the gzip magic, as zlib's reader gives it.
bool copyAsIs(SourceReader& source, UnpackedOutput& output, FailureCause* cause) {
  do {
    if (!output.write(source.next, source.available)) return false;
    source.take(source.available);
  } while (source.readMore());
  return !readFailed(source, cause);
}

// One gzip member from its header to its trailer, whose CRC-32 and length
// inflate checks.
bool inflateMember(inflate_state& state, SourceReader& source, UnpackedOutput& output,
                   unsigned char* piece, FailureCause* cause) {
  for (;;) {
    if (source.available == 0) source.readMore();
    state.next_in = source.next;
    state.avail_in = static_cast<std::uint32_t>(source.available);
    state.next_out = piece;
    state.avail_out = static_cast<std::uint32_t>(output.room(kReadPieceBytes));
    const std::uint32_t offered = state.avail_out;
    const int result = isal_inflate(&state);
    // After an error inflate may leave avail_in wrapped below zero; how far it
    // read is taken from its pointers, and only once it reports no error.
    const std::size_t produced = offered - state.avail_out;
    if (produced > offered) {
      note(cause, unpackFailure("inflate reported an impossible position"));
      return false;
    }
    if (!output.write(piece, produced)) return false;
    if (result < 0) {
      note(cause, unpackFailure(inflateErrorText(result)));
      return false;
    }
    const std::size_t taken = static_cast<std::size_t>(state.next_in - source.next);
    if (state.next_in < source.next || taken > source.available) {
      note(cause, unpackFailure("inflate reported an impossible position"));
      return false;
    }
    source.take(taken);
    if (state.block_state == ISAL_BLOCK_FINISH) return true;
    if (taken == 0 && produced == 0 && source.atEnd) {
      if (!readFailed(source, cause)) note(cause, unpackFailure("archive ends early"));
      return false;
    }
    if (taken == 0 && produced == 0 && source.available != 0) {
      note(cause, unpackFailure("inflate stopped without an end"));
      return false;
    }
  }
}

// Every member in turn. As with zlib, a member follows only where the gzip
// magic does; anything else after a member is ignored.
bool inflateMembers(SourceReader& source, UnpackedOutput& output, FailureCause* cause) {
  const auto state = std::make_unique<inflate_state>();
  isal_inflate_init(state.get());
  state->crc_flag = ISAL_GZIP;
  const Bytes piece = newPiece();
  for (;;) {
    source.readAtLeast(kHeaderFlagsOffset + 1);
    if (source.available > kHeaderFlagsOffset &&
        (source.next[kHeaderFlagsOffset] & kReservedHeaderFlags) != 0) {
      note(cause, unpackFailure("unknown header flags set"));
      return false;
    }
    if (!inflateMember(*state, source, output, piece.get(), cause)) return false;
    source.readAtLeast(sizeof kGzipMagic);
    if (readFailed(source, cause)) return false;
    if (!source.startsWithGzipMagic()) return true;
    isal_inflate_reset(state.get());
  }
}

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

#else

bool unpack(std::FILE* source, UnpackedOutput& output, FailureCause* cause) {
  platform::GzipFilePtr input = platform::gzipReaderOf(source);
  if (!input) {
    note(cause, localFailure(kCauseOpen, {}, platform::lastSystemError()));
    return false;
  }
  gzbuffer(input.get(), static_cast<unsigned>(kReadPieceBytes));
  const Bytes piece = newPiece();
  bool complete = true;
  while (!gzeof(input.get())) {
    const int read = gzread(input.get(), piece.get(), static_cast<unsigned>(kReadPieceBytes));
    if (read < 0) {
      int code = Z_OK;
      note(cause, unpackFailure(gzerror(input.get(), &code)));
      complete = false;
      break;
    }
    if (read == 0) break;
    if (!output.write(piece.get(), static_cast<std::size_t>(read))) {
      complete = false;
      break;
    }
  }
  // An archive cut short inside its data reads as a clean end; zlib only
  // reports it when the file is closed (Z_BUF_ERROR). That is a failure: the
  // destination holds a prefix, not the content.
  const bool closedCleanly = platform::closeGzipReader(std::move(input));
  if (complete && !closedCleanly) note(cause, unpackFailure("archive ends early"));
  return complete && closedCleanly;
}

#endif

}  // namespace

bool gunzipFile(std::FILE* source, std::FILE* destination, std::uint64_t maxUnpackedBytes,
                FailureCause* cause) {
  UnpackedOutput output{destination, maxUnpackedBytes, cause};
  const bool complete = unpack(source, output, cause);
  const bool written = std::fflush(destination) == 0;
  if (complete && !written) note(cause, localFailure(kCauseWrite, {}, platform::lastSystemError()));
  return complete && written;
}

}  // namespace solvane
