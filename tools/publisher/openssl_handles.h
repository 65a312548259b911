#pragma once

// Owners for the OpenSSL and zlib objects the publisher uses; the OpenSSL ones
// are the launcher's own.

#include <zlib.h>

#include <memory>

#include "net/openssl_handles.h"

namespace solvane::publisher {

struct GzClose {
  void operator()(gzFile_s* file) const noexcept { gzclose(file); }
};

using GzFilePtr = std::unique_ptr<gzFile_s, GzClose>;

}  // namespace solvane::publisher
