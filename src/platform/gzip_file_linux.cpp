#include <unistd.h>

#include "platform/gzip_file.h"
#include "platform/unique_fd_linux.h"

namespace solvane::platform {

GzipFilePtr gzipReaderOf(std::FILE* file) {
  // Whatever the stream still buffers goes out first, and the shared offset
  // is set to the start for the reader.
  if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0) return nullptr;
  UniqueFd own(dup(fileno(file)));
  if (!own) return nullptr;
  GzipFilePtr reader(gzdopen(own.get(), "rb"));
  if (reader) own.release();
  return reader;
}

bool closeGzipReader(GzipFilePtr reader) { return gzclose(reader.release()) == Z_OK; }

}  // namespace solvane::platform
