// Downloaded archives are hostile until their content checks out: any bytes go
// through gzip unpacking from one file to another under a 1 MiB limit on the
// unpacked size. A success under the limit must also succeed with the limit
// set to exactly its size, and fail with one byte less, leaving a prefix.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/failure_cause.h"
#include "net/digests.h"
#include "scratch_folder.h"

namespace {

constexpr std::uint64_t kUnpackLimit = 1 << 20;

struct Outcome {
  bool unpacked = false;
  std::string content;
};

// Read in one piece: the content may be a mebibyte.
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
               std::uint64_t limit) {
  std::FILE* in = std::fopen(source.c_str(), "rb");
  std::FILE* out = std::fopen(destination.c_str(), "wb");
  if (!in || !out) {
    std::perror("fopen");
    std::abort();
  }
  solvane::FailureCause cause;
  Outcome outcome;
  outcome.unpacked = solvane::gunzipFile(in, out, limit, &cause);
  std::fclose(in);
  if (std::fclose(out) != 0) std::abort();
  outcome.content = wholeFile(destination);
  // Never more than the limit on disk; a failure always names its cause.
  if (outcome.content.size() > limit || (!outcome.unpacked && cause.empty())) std::abort();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& folder = solvane::fuzz::scratchFolder();
  const std::filesystem::path source = folder / "archive.gz";
  const std::filesystem::path destination = folder / "unpacked";
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  solvane::fuzz::writeWholeFile(source, input);

  const Outcome first = unpack(source, destination, kUnpackLimit);
  if (!first.unpacked) return 0;
  // Text that does not open with the gzip magic is copied as it is.
  if (size >= 2 && !(data[0] == 0x1f && data[1] == 0x8b) && first.content != input) {
    std::abort();
  }
  const Outcome exact = unpack(source, destination, first.content.size());
  if (!exact.unpacked || exact.content != first.content) std::abort();
  if (!first.content.empty()) {
    // One byte short: a failure that leaves a prefix of the content.
    const Outcome cut = unpack(source, destination, first.content.size() - 1);
    if (cut.unpacked || first.content.compare(0, cut.content.size(), cut.content) != 0) {
      std::abort();
    }
  }
  return 0;
}
