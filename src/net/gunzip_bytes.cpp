#include <zlib.h>

#include <functional>
#include <memory>

#include "net/digests.h"
#include "net/gunzip_members.h"

namespace solvane {

namespace {

// The largest window, with a gzip wrapper only (no transparent copy).
constexpr int kGzipWindowBits = 15 + 16;
constexpr std::size_t kOutputPiece = 65536;

struct InflateEnd {
  void operator()(z_stream* stream) const noexcept { inflateEnd(stream); }
};

}  // namespace

namespace {

FailureCause inflateInto(std::string_view archive, std::uint64_t maxUnpackedBytes,
                         const std::function<void(std::string_view)>& piece) {
  if (archive.empty()) return gunzip::unpackFailure("no archive");
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) return gunzip::outOfMemory();
  const std::unique_ptr<z_stream, InflateEnd> owner(&stream);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(archive.data()));
  stream.avail_in = static_cast<uInt>(archive.size());
  auto output = std::make_unique_for_overwrite<unsigned char[]>(kOutputPiece);
  std::uint64_t unpacked = 0;
  while (true) {
    stream.next_out = output.get();
    stream.avail_out = static_cast<uInt>(kOutputPiece);
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) return gunzip::unpackFailure("not whole gzip");
    const std::size_t produced = kOutputPiece - stream.avail_out;
    if (produced > maxUnpackedBytes - unpacked) {
      return gunzip::unpackFailure("content longer than " + std::to_string(maxUnpackedBytes) +
                                   " bytes");
    }
    unpacked += produced;
    if (produced != 0) piece({reinterpret_cast<const char*>(output.get()), produced});
    if (result == Z_STREAM_END) {
      if (stream.avail_in == 0) return {};
      // Another member follows.
      if (inflateReset(&stream) != Z_OK) return gunzip::unpackFailure("not whole gzip");
    } else if (produced == 0 && stream.avail_in == 0) {
      return gunzip::unpackFailure("archive ends early");
    }
  }
}

}  // namespace

Outcome<std::string> gunzipBytes(std::string_view archive, std::uint64_t maxUnpackedBytes) {
  Outcome<std::string> unpacked;
  unpacked.cause = inflateInto(archive, maxUnpackedBytes,
                               [&](std::string_view piece) { unpacked.value.append(piece); });
  if (!unpacked.ok()) unpacked.value.clear();
  return unpacked;
}

FailureCause gunzipBytesInPieces(std::string_view archive, std::uint64_t maxUnpackedBytes,
                                 const std::function<void(std::string_view)>& piece) {
  return inflateInto(archive, maxUnpackedBytes, piece);
}

}  // namespace solvane
