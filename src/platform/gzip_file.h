#pragma once

// zlib's gzip reader on an open file. The one owner of gzip handles.

#include <zlib.h>

#include <cstdio>
#include <memory>

namespace solvane::platform {

struct GzipCloser {
  void operator()(gzFile file) const noexcept { gzclose(file); }
};
using GzipFilePtr = std::unique_ptr<gzFile_s, GzipCloser>;

// A gzip reader over all of `file` from its start; the reader has a
// descriptor of its own, so `file` stays open and the caller's. Null on failure.
GzipFilePtr gzipReaderOf(std::FILE* file);

// Closes the reader; false when reading did not end cleanly (an archive cut
// short shows only here).
bool closeGzipReader(GzipFilePtr reader);

}  // namespace solvane::platform
