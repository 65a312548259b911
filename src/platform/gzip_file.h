#pragma once

// zlib's gzip file reader and writer opened on a launcher path.

#include <zlib.h>

#include <string>

namespace solvane::platform {

// gzopen on `path` with a zlib mode ("rb", "wb"). Null on failure. The caller
// closes it with gzclose, whose result tells whether reading ended cleanly.
gzFile openGzipFile(const std::wstring& path, const char* mode);

}  // namespace solvane::platform
