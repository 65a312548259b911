#include <zlib.h>

#include <memory>

#include "net/digests.h"

namespace solvane {

namespace {

// The largest window, with a gzip wrapper only (no transparent copy).
constexpr int kGzipWindowBits = 15 + 16;
constexpr std::size_t kOutputPiece = 65536;

struct InflateEnd {
  void operator()(z_stream* stream) const noexcept { inflateEnd(stream); }
};

}  // namespace

bool gunzipBytes(std::string_view archive, std::uint64_t maxUnpackedBytes, std::string& out) {
  out.clear();
  if (archive.empty()) return false;
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) return false;
  const std::unique_ptr<z_stream, InflateEnd> owner(&stream);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(archive.data()));
  stream.avail_in = static_cast<uInt>(archive.size());
  auto piece = std::make_unique_for_overwrite<unsigned char[]>(kOutputPiece);
  while (true) {
    stream.next_out = piece.get();
    stream.avail_out = static_cast<uInt>(kOutputPiece);
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) return false;
    const std::size_t produced = kOutputPiece - stream.avail_out;
    if (produced > maxUnpackedBytes - out.size()) return false;
    out.append(reinterpret_cast<const char*>(piece.get()), produced);
    if (result == Z_STREAM_END) {
      if (stream.avail_in == 0) return true;
      // Another member follows.
      if (inflateReset(&stream) != Z_OK) return false;
    } else if (produced == 0 && stream.avail_in == 0) {
      return false;  // cut short
    }
  }
}

}  // namespace solvane
