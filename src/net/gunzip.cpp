#include <cstring>
#include <memory>
#include <string>

#include "net/digests.h"
#include "net/gunzip_members.h"
#include "platform/last_error.h"

namespace solvane {

namespace gunzip {

Bytes newPiece() { return std::make_unique_for_overwrite<unsigned char[]>(kReadPieceBytes); }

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

std::size_t UnpackedOutput::room(std::size_t capacity) const {
  const std::uint64_t left = expectedBytes - written;
  return left >= capacity ? capacity : static_cast<std::size_t>(left) + 1;
}

FailureCause UnpackedOutput::write(const unsigned char* bytes, std::size_t count) {
  if (count > expectedBytes - written) {
    return unpackFailure("content longer than " + std::to_string(expectedBytes) + " bytes");
  }
  written += count;
  if (std::fwrite(bytes, 1, count, destination) != count) {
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
  const std::size_t kept = std::min(keepBehind, static_cast<std::size_t>(next - buffer.get()));
  std::memmove(buffer.get(), next - kept, kept + available);
  next = buffer.get() + kept;
  const std::size_t read =
      std::fread(next + available, 1, kReadPieceBytes - kept - available, file);
  available += read;
  if (read == 0) {
    atEnd = true;
    failed = std::ferror(file) != 0;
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

namespace {

using gunzip::SourceReader;
using gunzip::UnpackedOutput;

// Input without the gzip magic, as zlib's file reader gives it.
FailureCause copyAsIs(SourceReader& source, UnpackedOutput& output) {
  do {
    if (FailureCause cause = output.write(source.next, source.available); !cause.empty()) {
      return cause;
    }
    source.take(source.available);
  } while (source.readMore());
  return gunzip::readFailure(source);
}

// Empty when all of the source has been read as a whole stream (or copied).
FailureCause unpack(std::FILE* source, UnpackedOutput& output) {
  // Whatever the stream still buffers goes out first; reading starts at the start.
  if (std::fflush(source) != 0 || std::fseek(source, 0, SEEK_SET) != 0) {
    return localFailure(kCauseOpen, {}, platform::currentSystemError());
  }
  SourceReader reader{source};
  reader.readAtLeast(gunzip::kMagicBytes);
  if (FailureCause cause = gunzip::readFailure(reader); !cause.empty()) return cause;
  return reader.startsWithGzipMagic() ? gunzip::inflateMembers(reader, output)
                                      : copyAsIs(reader, output);
}

}  // namespace

FailureCause gunzipFile(std::FILE* source, std::FILE* destination, std::uint64_t expectedBytes) {
  UnpackedOutput output{destination, expectedBytes};
  FailureCause cause = unpack(source, output);
  if (cause.empty()) cause = output.incomplete();
  const bool written = std::fflush(destination) == 0;
  if (cause.empty() && !written)
    return localFailure(kCauseWrite, {}, platform::currentSystemError());
  return cause;
}

}  // namespace solvane
