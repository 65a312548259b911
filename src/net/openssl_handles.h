#pragma once

// Owners for the OpenSSL objects the launcher and the publisher's tool use, so
// every early return releases them.

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <memory>

namespace solvane {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct PkeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const noexcept { EVP_PKEY_CTX_free(context); }
};
struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
// Frees the whole chain a filter was pushed onto.
struct BioFree {
  void operator()(BIO* bio) const noexcept { BIO_free_all(bio); }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree>;
using DigestContextPtr = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

}  // namespace solvane
