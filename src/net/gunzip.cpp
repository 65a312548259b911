#include <zlib.h>

#include <vector>

#include "net/digests.h"
#include "platform/files.h"
#include "platform/gzip_file.h"

namespace solvane {

bool gunzipFile(const std::wstring& source, const std::wstring& destination) {
  platform::FilePtr output = platform::openFile(destination, "wb");
  if (!output) return false;
  gzFile input = platform::openGzipFile(source, "rb");
  if (!input) return false;
  std::vector<char> piece(65536);
  bool complete = true;
  while (!gzeof(input)) {
    const int read = gzread(input, piece.data(), static_cast<unsigned>(piece.size()));
    if (read < 0) {
      complete = false;
      break;
    }
    if (read == 0) break;
    if (std::fwrite(piece.data(), 1, static_cast<std::size_t>(read), output.get()) !=
        static_cast<std::size_t>(read)) {
      complete = false;
      break;
    }
  }
  // An archive cut short inside its data reads as a clean end; zlib only
  // reports it when the file is closed (Z_BUF_ERROR). That is a failure: the
  // destination holds a prefix, not the content.
  const bool closedCleanly = gzclose(input) == Z_OK;
  const bool written = std::fclose(output.release()) == 0;
  return complete && closedCleanly && written;
}

}  // namespace solvane
