// The gzip form of the checksum list as it arrives from the server: any
// bytes. It is taken only under the digest of what it unpacks to, and then
// yields exactly the entries of that text; under any other digest, none.
// It is read as it arrives, cut into pieces anywhere: the same outcome.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "net/digests.h"
#include "update/checksum_list.h"

namespace {

constexpr char kTarget[] = "https://server/1/checksums.txt.gz";

bool sameEntries(const std::vector<solvane::ChecksumEntry>& a,
                 const std::vector<solvane::ChecksumEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].path != b[i].path || a[i].size != b[i].size ||
        a[i].downloadSize != b[i].downloadSize ||
        solvane::listedCrc32(a[i]) != solvane::listedCrc32(b[i]) ||
        a[i].archiveSha256 != b[i].archiveSha256 ||
        a[i].archiveSha256Known != b[i].archiveSha256Known) {
      return false;
    }
  }
  return true;
}

// The archive read in pieces of `pieceBytes`, as it arrives from the server.
solvane::Outcome<std::vector<solvane::ChecksumEntry>> readInPieces(std::string_view archive,
                                                                   std::size_t pieceBytes,
                                                                   std::string_view digest) {
  solvane::GzipChecksumListReader reader;
  for (std::size_t at = 0; at < archive.size(); at += pieceBytes) {
    reader.feed(archive.substr(at, pieceBytes));
  }
  return reader.finish(digest, kTarget);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view archive(reinterpret_cast<const char*>(data), size);
  // Small limits keep a bomb from slowing the run; the list's own limit is
  // the same code with a larger number.
  const solvane::Outcome<std::string> whole = solvane::gunzipBytes(archive, 1 << 20);
  const std::string digest = whole.ok() ? solvane::sha256Hex(whole.value) : std::string(64, '0');
  const solvane::Outcome<std::vector<solvane::ChecksumEntry>> taken =
      solvane::parseGzipChecksumList(archive, digest, kTarget);
  // Unpacked whole within 1 MiB, so within the list's limit too.
  if (whole.ok() && !taken.ok()) std::abort();
  if (taken.ok()) {
    if (!whole.ok() || !sameEntries(taken.value, solvane::parseChecksumLines(whole.value))) {
      std::abort();
    }
  } else if (!taken.value.empty() || taken.cause.target != kTarget) {
    std::abort();
  }
  // Cut as the size says, the same entries or the same refusal.
  const std::size_t pieceBytes = 1 + size % 97;
  const solvane::Outcome<std::vector<solvane::ChecksumEntry>> pieces =
      readInPieces(archive, pieceBytes, digest);
  if (pieces.ok() != taken.ok() || pieces.cause.what != taken.cause.what ||
      !sameEntries(pieces.value, taken.value)) {
    std::abort();
  }
  // Under a digest of other text nothing is taken.
  const solvane::Outcome<std::vector<solvane::ChecksumEntry>> other =
      solvane::parseGzipChecksumList(archive, solvane::sha256Hex(std::string(archive) + "x"),
                                     kTarget);
  if (other.ok() || !other.value.empty()) std::abort();
  return 0;
}
