// Downloaded archives are hostile until their content checks out: any bytes go
// through gzip unpacking from one file to another, and the verdict and content
// are held against a second reading of the same bytes worked out in one piece
// (all of the input and room for all of the content at once, one inflate call
// per member), which shares none of the unpack's pieces, buffers or limits.
// They must agree: a whole stream of the expected size unpacks to the same
// content, with one byte more or less expected it fails and leaves a prefix,
// and a stream the reading in one piece finds damaged or cut never unpacks.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/failure_cause.h"
#include "net/digests.h"
#include "scratch_folder.h"

namespace {

// More than any input of the fuzzer's length can give (deflate's best is
// about 1032 bytes of content per byte of input).
constexpr std::size_t kContentRoom = std::size_t{16} << 20;

struct Outcome {
  bool unpacked = false;
  std::string content;
};

// Read in one piece: the content may be megabytes.
std::string wholeFile(const std::filesystem::path& path) {
  std::string content(std::filesystem::file_size(path), '\0');
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file || std::fread(content.data(), 1, content.size(), file) != content.size()) std::abort();
  std::fclose(file);
  return content;
}

// Unpacks `source` into `destination` the way the updater calls it: both files
// opened by the caller, a cause asked for.
Outcome unpack(const std::filesystem::path& source, const std::filesystem::path& destination,
               std::uint64_t expected) {
  std::FILE* in = std::fopen(source.c_str(), "rb");
  std::FILE* out = std::fopen(destination.c_str(), "wb");
  if (!in || !out) {
    std::perror("fopen");
    std::abort();
  }
  Outcome outcome;
  const solvane::FailureCause cause = solvane::gunzipFile(in, out, expected);
  outcome.unpacked = cause.empty();
  std::fclose(in);
  if (std::fclose(out) != 0) std::abort();
  outcome.content = wholeFile(destination);
  // Never more than expected on disk; a failure always names its cause.
  if (outcome.content.size() > expected || (!outcome.unpacked && cause.empty())) std::abort();
  return outcome;
}

bool startsWithMagic(std::string_view bytes) {
  return bytes.size() >= 2 && bytes[0] == '\x1f' && bytes[1] == '\x8b';
}

// The same rules read in one piece: members where the gzip magic is, the
// rest after a complete member ignored, input without the magic as it is.
// Not whole, with the content given before the fault, when a member is damaged
// or cut; empty when the content would not fit the room.
std::optional<Outcome> readInOnePiece(std::string_view input) {
  if (!startsWithMagic(input)) return Outcome{true, std::string(input)};
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) std::abort();
  // Allocated once: filling it anew for every input would cost more than the rest.
  static const auto room = std::make_unique_for_overwrite<char[]>(kContentRoom);
  std::size_t used = 0;
  std::size_t given = 0;
  for (;;) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + used));
    stream.avail_in = static_cast<uInt>(input.size() - used);
    stream.next_out = reinterpret_cast<Bytef*>(room.get() + given);
    stream.avail_out = static_cast<uInt>(kContentRoom - given);
    const int result = inflate(&stream, Z_FINISH);
    used = input.size() - stream.avail_in;
    given = kContentRoom - stream.avail_out;
    if (result != Z_STREAM_END) {
      inflateEnd(&stream);
      if (stream.avail_out == 0) return std::nullopt;
      return Outcome{false, std::string(room.get(), given)};
    }
    if (!startsWithMagic(input.substr(used))) break;
    inflateReset(&stream);
  }
  inflateEnd(&stream);
  return Outcome{true, std::string(room.get(), given)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& folder = solvane::fuzz::scratchFolder();
  const std::filesystem::path source = folder / "archive.gz";
  const std::filesystem::path destination = folder / "unpacked";
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  solvane::fuzz::writeWholeFile(source, input);

  const std::optional<Outcome> reference = readInOnePiece(input);
  if (!reference) return 0;
  const std::uint64_t length = reference->content.size();
  const Outcome exact = unpack(source, destination, length);
  if (exact.unpacked != reference->unpacked) std::abort();
  if (exact.unpacked && exact.content != reference->content) std::abort();
  if (!reference->unpacked) {
    // Damaged or cut: no size expected makes it whole.
    if (unpack(source, destination, kContentRoom).unpacked) std::abort();
    return 0;
  }
  // One byte more or less expected: a failure that leaves a prefix.
  const auto failsWithAPrefix = [&](std::uint64_t expected) {
    const Outcome other = unpack(source, destination, expected);
    if (other.unpacked || reference->content.compare(0, other.content.size(), other.content) != 0) {
      std::abort();
    }
  };
  failsWithAPrefix(length + 1);
  if (length > 0) failsWithAPrefix(length - 1);
  return 0;
}
