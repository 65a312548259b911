#pragma once

// Owners for the OpenSSL and zlib objects the publisher uses.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <memory>

namespace solvane::publisher {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct PkeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const noexcept { EVP_PKEY_CTX_free(context); }
};
struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
struct BioFree {
  void operator()(BIO* bio) const noexcept { BIO_free_all(bio); }
};
struct GzClose {
  void operator()(gzFile_s* file) const noexcept { gzclose(file); }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree>;
using DigestContextPtr = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using GzFilePtr = std::unique_ptr<gzFile_s, GzClose>;

}  // namespace solvane::publisher
