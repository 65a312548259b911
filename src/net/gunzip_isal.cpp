// The unpack's members read by ISA-L's inflate, several times zlib's speed,
// held to zlib's rules. ISA-L's inflate takes Huffman codes that leave codes
// unassigned, which zlib and the gzip command refuse, and it offers no setting
// against that nor a stop between blocks. So it is given one deflate block at
// a time, marked as the last, which makes it stop where the next one starts;
// zlib's inflate reads each member's gzip header and each dynamic block's
// header (the codes) before ISA-L decodes that block, and refuses what it
// refuses elsewhere. Headers are a small part of the data: the checks cost a
// few per cent of the time.

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "net/digests.h"
#include "net/gunzip_members.h"

namespace solvane::gunzip {

namespace {

// How far back deflate data may refer.
constexpr std::size_t kHistoryBytes = std::size_t{1} << 15;
// Enough bytes for the longest dynamic block header.
constexpr std::size_t kBlockHeaderBytes = ISAL_DEF_MAX_HDR_SIZE + 8;
// ISA-L buffers up to this many bytes of input ahead of the bits it used.
constexpr std::size_t kBufferedInputBytes = 8;
constexpr std::size_t kTrailerBytes = 8;
constexpr unsigned kStoredBlock = 0;
constexpr unsigned kDynamicBlock = 2;

std::string isalErrorText(int code) {
  switch (code) {
    case ISAL_INVALID_BLOCK:
      return "invalid block";
    case ISAL_INVALID_SYMBOL:
      return "invalid code in compressed data";
    case ISAL_INVALID_LOOKBACK:
      return "invalid distance too far back";
    default:
      return "inflate error " + std::to_string(code);
  }
}

std::uint32_t littleEndian32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The content as ISA-L writes it, behind the last bytes before it: those are
// what the next block may refer back to. The content goes to the destination
// when the window is full and at the end of a member, in pieces of up to the
// window's size: a write per decoded block would cost several system calls
// each for a few KiB.
struct Window {
  static constexpr std::size_t kSize = kHistoryBytes + kReadPieceBytes;
  // Less room than this is not worth a call of the inflater.
  static constexpr std::size_t kLeastRoom = std::size_t{64} << 10;
  Bytes bytes = newBlock(kSize);
  std::size_t filled = 0;
  std::size_t stored = 0;  // the bytes before this one are written

  void clear() { filled = stored = 0; }
  // Writes what is not written yet.
  FailureCause store(const UnpackedOutput& output) {
    FailureCause cause = output.store(bytes.get() + stored, filled - stored);
    stored = filled;
    return cause;
  }
  // Room for up to `count` more bytes, at least kLeastRoom of them (or
  // `count`), keeping the history in front of them; the bytes moved away
  // from are written first. The value is how many.
  Outcome<std::size_t> makeRoom(std::size_t count, const UnpackedOutput& output) {
    if (kSize - filled < std::min(count, kLeastRoom)) {
      if (FailureCause cause = store(output); !cause.empty()) return {0, std::move(cause)};
      const std::size_t kept = std::min(filled, kHistoryBytes);
      std::memmove(bytes.get(), bytes.get() + filled - kept, kept);
      filled = stored = kept;
    }
    return {std::min(count, kSize - filled)};
  }
  unsigned char* end() { return bytes.get() + filled; }
  const unsigned char* history() const { return bytes.get() + filled - historyLength(); }
  std::size_t historyLength() const { return std::min(filled, kHistoryBytes); }
};

}  // namespace

// Everything one unpack needs, allocated once for all its members (and kept
// for the next unpacks).
struct InflaterState {
  ZlibInflater gzipHeader = newZlibInflater(kGzipOnly);
  ZlibInflater blockHeader = newZlibInflater(kBareDeflate);
  std::unique_ptr<inflate_state> blocks = std::make_unique<inflate_state>();
  Window window;
  // Of the current member's content.
  std::uint32_t crc = 0;
  std::uint32_t length = 0;  // modulo 2^32, as the trailer holds it
  // The first bit of the next block in the reader's next byte.
  unsigned bit = 0;
};

void InflaterStateDelete::operator()(InflaterState* state) const noexcept { delete state; }

InflaterStatePtr newInflaterState() {
  InflaterStatePtr state(new InflaterState);
  if (!state->gzipHeader || !state->blockHeader) return nullptr;
  return state;
}

namespace {

using Inflaters = InflaterState;

// Reads the gzip header with zlib's inflate, which stops right after it.
FailureCause readGzipHeader(Inflaters& in, SourceReader& source) {
  z_stream& stream = *in.gzipHeader;
  inflateReset(&stream);
  unsigned char unused = 0;
  for (;;) {
    if (source.available == 0) source.readMore();
    stream.next_in = source.next;
    stream.avail_in = static_cast<uInt>(source.available);
    stream.next_out = &unused;
    stream.avail_out = 1;
    const int result = inflate(&stream, Z_BLOCK);
    const std::size_t taken = source.available - stream.avail_in;
    source.take(taken);
    if (result != Z_OK && result != Z_BUF_ERROR)
      return unpackFailure(zlibErrorText(stream, result));
    constexpr int kAtFirstBlock = 128;
    if ((stream.data_type & kAtFirstBlock) != 0) return {};
    if (taken == 0 && source.atEnd) return endsEarly(source);
  }
}

// zlib's judgement of the header of the dynamic block that starts at the
// reader's position: its Huffman codes must be complete.
FailureCause dynamicHeaderRefusal(Inflaters& in, const SourceReader& source) {
  z_stream& stream = *in.blockHeader;
  inflateReset(&stream);
  const unsigned char* start = source.next;
  if (in.bit != 0) {
    inflatePrime(&stream, static_cast<int>(8 - in.bit), *start >> in.bit);
    ++start;
  }
  unsigned char unused = 0;
  stream.next_in = const_cast<unsigned char*>(start);
  stream.avail_in =
      static_cast<uInt>(source.available - static_cast<std::size_t>(start - source.next));
  stream.next_out = &unused;
  stream.avail_out = 1;
  const int result = inflate(&stream, Z_TREES);
  // Cut inside the header: ISA-L finds the end of the input as well.
  if (result == Z_OK || result == Z_BUF_ERROR) return {};
  return unpackFailure(zlibErrorText(stream, result));
}

// Decodes the block at the reader's position with ISA-L, told it is the last
// one, and moves the reader to the first bit after it. The value says
// whether it really was the last.
Outcome<bool> inflateBlock(Inflaters& in, SourceReader& source, UnpackedOutput& output) {
  source.readAtLeast(kBlockHeaderBytes);
  if (source.available == 0) return {false, endsEarly(source)};
  if (FailureCause cause = readFailure(source); !cause.empty()) return {false, std::move(cause)};
  const unsigned first = static_cast<unsigned>(source.next[0]) >> in.bit;
  const bool final = (first & 1) != 0;
  const unsigned second = source.available > 1 ? source.next[1] : 0;
  const unsigned type = ((source.next[0] | second << 8) >> (in.bit + 1)) & 3;
  if (type == kDynamicBlock) {
    if (FailureCause cause = dynamicHeaderRefusal(in, source); !cause.empty()) {
      return {final, std::move(cause)};
    }
  }

  inflate_state& state = *in.blocks;
  isal_inflate_reset(&state);
  state.crc_flag = ISAL_DEFLATE;
  // Stored bytes refer to nothing before them.
  // isal_inflate_set_dict only reads the bytes.
  if (type != kStoredBlock && in.window.historyLength() > 0 &&
      isal_inflate_set_dict(&state, const_cast<unsigned char*>(in.window.history()),
                            static_cast<std::uint32_t>(in.window.historyLength())) !=
          ISAL_DECOMP_OK) {
    return {final, unpackFailure("inflate refused the history")};
  }
  // The block's first bits, with the last-block bit set.
  state.read_in = first | 1;
  state.read_in_length = static_cast<std::int32_t>(8 - in.bit);
  source.take(1);
  for (;;) {
    state.next_in = source.next;
    state.avail_in = static_cast<std::uint32_t>(source.available);
    Outcome<std::size_t> room = in.window.makeRoom(output.room(kReadPieceBytes), output);
    if (!room.ok()) return {final, std::move(room.cause)};
    const auto offered = static_cast<std::uint32_t>(room.value);
    unsigned char* const content = in.window.end();
    state.next_out = content;
    state.avail_out = offered;
    const int result = isal_inflate(&state);
    if (result < 0) return {final, unpackFailure(isalErrorText(result))};
    const std::size_t taken = static_cast<std::size_t>(state.next_in - source.next);
    const std::size_t produced = offered - state.avail_out;
    if (taken > source.available || produced > offered) {
      return {final, unpackFailure("inflate reported an impossible position")};
    }
    source.take(taken);
    if (FailureCause cause = output.add(produced); !cause.empty()) {
      return {final, std::move(cause)};
    }
    in.window.filled += produced;
    in.crc = crc32_gzip_refl(in.crc, content, produced);
    in.length += static_cast<std::uint32_t>(produced);
    if (state.block_state == ISAL_BLOCK_FINISH) {
      // ISA-L holds the bits after the block, loaded from the bytes before
      // its input pointer.
      const auto unused = static_cast<std::size_t>(state.read_in_length);
      unsigned char* const end = source.next - (unused + 7) / 8;
      source.moveTo(end);
      in.bit = static_cast<unsigned>((8 - unused % 8) % 8);
      return {final};
    }
    if (source.available != 0 && taken == 0 && produced == 0) {
      return {final, unpackFailure("inflate stopped without an end")};
    }
    // Keeps the bytes whose bits ISA-L holds, for the next block's start.
    if (source.available == 0 && !source.readMore(kBufferedInputBytes) && produced == 0) {
      return {final, endsEarly(source)};
    }
  }
}

// The trailer after the last block: the CRC-32 and length of the content.
FailureCause trailerMismatch(Inflaters& in, SourceReader& source) {
  if (in.bit != 0) source.take(1);
  in.bit = 0;
  source.readAtLeast(kTrailerBytes);
  if (source.failed || source.available < kTrailerBytes) return endsEarly(source);
  if (littleEndian32(source.next) != in.crc) return unpackFailure("incorrect data check");
  if (littleEndian32(source.next + 4) != in.length) return unpackFailure("incorrect length check");
  source.take(kTrailerBytes);
  return {};
}

FailureCause inflateMember(Inflaters& in, SourceReader& source, UnpackedOutput& output) {
  if (FailureCause cause = readGzipHeader(in, source); !cause.empty()) return cause;
  in.crc = 0;
  in.length = 0;
  in.window.clear();
  in.bit = 0;
  for (bool final = false; !final;) {
    Outcome<bool> block = inflateBlock(in, source, output);
    // What came before a fault is written first, as a failed write is the
    // first thing that goes wrong then.
    if (!block.ok()) {
      FailureCause stored = in.window.store(output);
      return stored.empty() ? std::move(block.cause) : std::move(stored);
    }
    final = block.value;
  }
  if (FailureCause cause = in.window.store(output); !cause.empty()) return cause;
  return trailerMismatch(in, source);
}

}  // namespace

FailureCause inflateMembers(SourceReader& source, UnpackedOutput& output, InflaterState& in) {
  for (;;) {
    if (FailureCause cause = inflateMember(in, source, output); !cause.empty()) return cause;
    source.readAtLeast(kMagicBytes);
    if (FailureCause cause = readFailure(source); !cause.empty()) return cause;
    if (!source.startsWithGzipMagic()) return {};
  }
}

}  // namespace solvane::gunzip
