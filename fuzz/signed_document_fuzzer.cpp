// A sealed document and its detached signature as they arrive from the server.
// The input is the base64 body, a NUL byte, then the raw signature (no NUL:
// the whole input is the body and the signature is empty). Documents are
// opened under a fixed 2048-bit test key whose public half sits beside this
// file; the seeds hold documents sealed and signed with its private half.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/signed_document.h"

namespace {

#include "signing_test_key.inc"

constexpr std::size_t kBlockBytes = 256;   // modulus length of the test key
constexpr std::size_t kPaddingBytes = 11;  // PKCS #1 v1.5 type 1 at its shortest

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view key(kSigningTestKeyPem);
  const std::size_t separator = input.find('\0');
  const std::string_view body = input.substr(0, separator);
  const std::string_view signature =
      separator == std::string_view::npos ? std::string_view() : input.substr(separator + 1);

  // Base64 never grows.
  const std::string decoded = solvane::decodeBase64(body);
  if (decoded.size() > body.size()) std::abort();

  const std::string document = solvane::recoverDocumentWithKey(body, key);
  if (!document.empty()) {
    // Each whole or partial block opens to at most k - 11 bytes.
    const std::size_t blocks = (decoded.size() + kBlockBytes - 1) / kBlockBytes;
    if (decoded.empty() || document.size() > blocks * (kBlockBytes - kPaddingBytes)) std::abort();
  }
  // Reading the key dominates the time of a call, so one check per input.
  (void)solvane::verifyDocumentWithKey(document.empty() ? body : document, signature, key);
  return 0;
}
