/*
 * Unpacks gzip data held in memory, whole or arriving in pieces, and hands the content to a
 * callback under a size ceiling. Each piece fed in goes through inflateAll, which may call back
 * several times; finish, called after the last piece, tells whether the data stopped at the end of
 * a member. The State keeps zlib's position, the running total and any refusal between calls, and
 * after a refusal further input is left unread.
 */
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "net/digests.h"
#include "net/gunzip_members.h"

namespace solvane {

namespace {

constexpr std::size_t kOutputPiece = 65536;
// The most handed to zlib in one call: its counts are 32-bit.
constexpr std::size_t kMostInputPerCall = std::size_t{1} << 30;

}  // namespace

struct GunzipStream::State {
  gunzip::ZlibInflater inflater = gunzip::newZlibInflater(gunzip::kGzipOnly);
  std::unique_ptr<unsigned char[]> output =
      std::make_unique_for_overwrite<unsigned char[]>(kOutputPiece);
  std::uint64_t maxUnpackedBytes = 0;
  // Counts over all members and never passes `maxUnpackedBytes`, so the subtraction in inflateAll
  // cannot wrap.
  std::uint64_t unpacked = 0;
  std::function<void(std::string_view)> piece;
  bool started = false;
  // The last member has ended: more bytes must start another one.
  bool betweenMembers = false;
  FailureCause refused;

  FailureCause inflateAll(z_stream& stream);
};

GunzipStream::GunzipStream(std::uint64_t maxUnpackedBytes,
                           std::function<void(std::string_view)> piece)
    : state_(std::make_unique<State>()) {
  state_->maxUnpackedBytes = maxUnpackedBytes;
  state_->piece = std::move(piece);
  // A constructor has no cause to return, so feed and finish report it; feed then never touches
  // the null inflater.
  if (!state_->inflater) state_->refused = gunzip::outOfMemory();
}

GunzipStream::~GunzipStream() = default;

// Inflates the stream's input to its end, handing on what it gives.
FailureCause GunzipStream::State::inflateAll(z_stream& stream) {
  for (;;) {
    if (betweenMembers) {
      if (stream.avail_in == 0) return {};
      // Another member follows.
      if (inflateReset(&stream) != Z_OK) return gunzip::unpackFailure("not whole gzip");
      betweenMembers = false;
    }
    stream.next_out = output.get();
    stream.avail_out = static_cast<uInt>(kOutputPiece);
    const int result = inflate(&stream, Z_NO_FLUSH);
    // Z_BUF_ERROR only means no progress, as when the last round filled the output and nothing was
    // left.
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      return gunzip::unpackFailure("not whole gzip");
    }
    const std::size_t produced = kOutputPiece - stream.avail_out;
    // With a ceiling of 100000 and 65536 handed on, 34464 more pass and 34465 are refused before
    // the callback sees them.
    if (produced > maxUnpackedBytes - unpacked) {
      return gunzip::unpackFailure("content longer than " + std::to_string(maxUnpackedBytes) +
                                   " bytes");
    }
    unpacked += produced;
    if (produced != 0) piece({reinterpret_cast<const char*>(output.get()), produced});
    if (result == Z_BUF_ERROR && stream.avail_in != 0) {
      return gunzip::unpackFailure("inflate stopped without an end");
    }
    // A full output buffer may leave content inside zlib though the input is used up, so only a
    // partly filled one ends the call.
    if (result == Z_STREAM_END) {
      betweenMembers = true;
    } else if (stream.avail_in == 0 && produced < kOutputPiece) {
      return {};  // all taken; the rest comes with the next piece
    }
  }
}

FailureCause GunzipStream::feed(std::string_view archive) {
  State& state = *state_;
  while (state.refused.empty() && !archive.empty()) {
    state.started = true;
    const std::size_t count = std::min(archive.size(), kMostInputPerCall);
    z_stream& stream = *state.inflater;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(archive.data()));
    stream.avail_in = static_cast<uInt>(count);
    state.refused = state.inflateAll(stream);
    // Without a refusal, inflateAll has used up all `count` bytes.
    archive.remove_prefix(count);
  }
  return state.refused;
}

FailureCause GunzipStream::finish() {
  State& state = *state_;
  if (!state.refused.empty()) return state.refused;
  if (!state.started) return gunzip::unpackFailure("no archive");
  if (!state.betweenMembers) return gunzip::unpackFailure("archive ends early");
  return {};
}

namespace {

FailureCause inflateInto(std::string_view archive, std::uint64_t maxUnpackedBytes,
                         const std::function<void(std::string_view)>& piece) {
  GunzipStream stream(maxUnpackedBytes, piece);
  if (FailureCause cause = stream.feed(archive); !cause.empty()) return cause;
  return stream.finish();
}

}  // namespace

Outcome<std::string> gunzipBytes(std::string_view archive, std::uint64_t maxUnpackedBytes) {
  Outcome<std::string> unpacked;
  unpacked.cause = inflateInto(archive, maxUnpackedBytes,
                               [&](std::string_view piece) { unpacked.value.append(piece); });
  // Content is appended before its trailer is checked, so a failure must drop it.
  if (!unpacked.ok()) unpacked.value.clear();
  return unpacked;
}

// The caller has pieces in hand before the outcome is known and must drop them when a cause comes
// back.
FailureCause gunzipBytesInPieces(std::string_view archive, std::uint64_t maxUnpackedBytes,
                                 const std::function<void(std::string_view)>& piece) {
  return inflateInto(archive, maxUnpackedBytes, piece);
}

}  // namespace solvane
