/*
 * Writes gzip files and measures the content of existing ones, both through 64 KiB buffers, so
 * memory use does not grow with the file. The writer sends each piece through compress; finish
 * must come last, since it alone ends the gzip stream. Measuring unpacks everything but keeps only
 * a length and a checksum.
 */
#include "gzip_stream.h"

#include <memory>

#include "publish_error.h"
#include "utf8_paths.h"

namespace solvane::publisher {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 65536;
// The largest window, with a gzip wrapper.
constexpr int kGzipWindowBits = 15 + 16;

// Lets a unique_ptr call inflateEnd on every return path; the z_stream itself stays on the stack.
struct InflateEnd {
  void operator()(z_stream* stream) const noexcept { inflateEnd(stream); }
};

}  // namespace

GzipWriter::GzipWriter(const fs::path& path)
    : shown_(utf8Of(path)), out_(path, std::ios::binary | std::ios::trunc), buffer_(kChunk) {
  if (!out_) throw PublishError("cannot create " + shown_);
  if (deflateInit2(&stream_, 9, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw PublishError("cannot compress into " + shown_);
  }
}

GzipWriter::~GzipWriter() { deflateEnd(&stream_); }

void GzipWriter::write(const char* data, std::size_t size) { compress(data, size, Z_NO_FLUSH); }

void GzipWriter::finish() {
  compress(nullptr, 0, Z_FINISH);
  out_.close();
  if (!out_) throw PublishError("cannot write " + shown_);
}

void GzipWriter::compress(const char* data, std::size_t size, int flush) {
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream_.avail_in = static_cast<uInt>(size);
  // A full output buffer means more may be waiting, so deflate is called until it leaves room; by
  // then it has taken all the input.
  do {
    stream_.next_out = reinterpret_cast<Bytef*>(buffer_.data());
    stream_.avail_out = static_cast<uInt>(buffer_.size());
    if (deflate(&stream_, flush) == Z_STREAM_ERROR) {
      throw PublishError("cannot compress into " + shown_);
    }
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size() - stream_.avail_out));
  } while (stream_.avail_out == 0);
  if (!out_) throw PublishError("cannot write " + shown_);
}

std::optional<GzipContent> measureGzipContent(const fs::path& archive) {
  std::ifstream in(archive, std::ios::binary);
  if (!in) return std::nullopt;
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) return std::nullopt;
  const std::unique_ptr<z_stream, InflateEnd> owner(&stream);
  std::vector<char> input(kChunk);
  std::vector<char> output(kChunk);
  GzipContent content;
  // One checksum runs across all members: "ab" and "c" packed as two members measure as size 3
  // with the CRC-32 of "abc".
  uLong crc = crc32(0L, Z_NULL, 0);
  bool ended = false;          // the last member read so far is complete
  bool outputPending = false;  // the last call filled the output; more may wait
  for (;;) {
    // Pending output is drained before more input is read; otherwise the end of the file would
    // break the loop with content still inside inflate.
    if (stream.avail_in == 0 && !outputPending) {
      in.read(input.data(), static_cast<std::streamsize>(input.size()));
      if (in.bad()) return std::nullopt;
      if (in.gcount() == 0) break;
      stream.next_in = reinterpret_cast<Bytef*>(input.data());
      stream.avail_in = static_cast<uInt>(in.gcount());
    }
    if (ended) {
      // Another member follows.
      if (inflateReset(&stream) != Z_OK) return std::nullopt;
      ended = false;
    }
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (result == Z_BUF_ERROR) {  // nothing more without input
      outputPending = false;
      continue;
    }
    if (result != Z_OK && result != Z_STREAM_END) return std::nullopt;
    const auto produced = static_cast<uInt>(output.size() - stream.avail_out);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(output.data()), produced);
    content.size += produced;
    ended = result == Z_STREAM_END;
    outputPending = !ended && stream.avail_out == 0;
  }
  // The input was empty or ran out inside a member.
  if (!ended) return std::nullopt;
  content.crc32 = static_cast<std::uint32_t>(crc);
  return content;
}

}  // namespace solvane::publisher
