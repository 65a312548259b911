#include <io.h>

#include "platform/gzip_file.h"

namespace solvane::platform {

GzipFilePtr gzipReaderOf(std::FILE* file) {
  // Whatever the stream still buffers goes out first, and the shared offset
  // is set to the start for the reader.
  if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0) return nullptr;
  const int own = _dup(_fileno(file));
  if (own < 0) return nullptr;
  GzipFilePtr reader(gzdopen(own, "rb"));
  if (!reader) _close(own);
  return reader;
}

bool closeGzipReader(GzipFilePtr reader) { return gzclose(reader.release()) == Z_OK; }

}  // namespace solvane::platform
