#include <zlib.h>

#include <string>
#include <vector>

#include "net/digests.h"
#include "platform/gzip_file.h"
#include "platform/last_error.h"

namespace solvane {

namespace {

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

}  // namespace

bool gunzipFile(std::FILE* source, std::FILE* destination, std::uint64_t maxUnpackedBytes,
                FailureCause* cause) {
  platform::GzipFilePtr input = platform::gzipReaderOf(source);
  if (!input) {
    note(cause, localFailure(kCauseOpen, {}, platform::lastSystemError()));
    return false;
  }
  std::vector<char> piece(65536);
  std::uint64_t unpacked = 0;
  bool complete = true;
  while (!gzeof(input.get())) {
    const int read = gzread(input.get(), piece.data(), static_cast<unsigned>(piece.size()));
    if (read < 0) {
      int code = Z_OK;
      note(cause, unpackFailure(gzerror(input.get(), &code)));
      complete = false;
      break;
    }
    if (read == 0) break;
    const auto count = static_cast<std::size_t>(read);
    if (count > maxUnpackedBytes - unpacked) {
      note(cause,
           unpackFailure("content longer than " + std::to_string(maxUnpackedBytes) + " bytes"));
      complete = false;
      break;
    }
    unpacked += count;
    if (std::fwrite(piece.data(), 1, count, destination) != count) {
      note(cause, localFailure(kCauseWrite, {}, platform::lastSystemError()));
      complete = false;
      break;
    }
  }
  // An archive cut short inside its data reads as a clean end; zlib only
  // reports it when the file is closed (Z_BUF_ERROR). That is a failure: the
  // destination holds a prefix, not the content.
  const bool closedCleanly = platform::closeGzipReader(std::move(input));
  if (complete && !closedCleanly) note(cause, unpackFailure("archive ends early"));
  const bool written = std::fflush(destination) == 0;
  if (complete && closedCleanly && !written) {
    note(cause, localFailure(kCauseWrite, {}, platform::lastSystemError()));
  }
  return complete && closedCleanly && written;
}

}  // namespace solvane
