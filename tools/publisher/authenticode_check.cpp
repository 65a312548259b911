/*
 * Checks a program's Authenticode signature by running osslsigncode and turning its exit code into
 * an exception or a quiet return. The signer's certificate is first reduced to a hash of its DER
 * bytes, which goes on the command line, so a bad certificate file throws before the tool starts.
 * Nothing is kept between calls.
 */
#include "authenticode_check.h"

#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "file_io.h"
#include "openssl_handles.h"
#include "platform/program_run.h"
#include "publish_error.h"
#include "utf8_paths.h"

namespace solvane::publisher {

namespace fs = std::filesystem;

namespace {

struct X509Free {
  void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};

// "sha256:" and the SHA-256 of the certificate's DER form, as osslsigncode's
// -require-leaf-hash takes it.
std::string leafHash(const fs::path& certificatePem) {
  const std::string pem = readWholeFile(certificatePem);
  // The BIO reads pem's bytes in place, so pem has to outlive it. Only the first certificate in
  // the file is parsed.
  const BioPtr text(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  const std::unique_ptr<X509, X509Free> certificate(
      text ? PEM_read_bio_X509(text.get(), nullptr, nullptr, nullptr) : nullptr);
  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the buffer itself, which is why OPENSSL_free releases it
  // below. An unreadable file gives an empty pem and so -1 here, the same error as malformed PEM.
  const int length = certificate ? i2d_X509(certificate.get(), &der) : -1;
  if (length <= 0) {
    throw PublishError(utf8Of(certificatePem) + " is not a certificate in PEM form");
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<std::size_t>(length), digest);
  OPENSSL_free(der);
  std::string hash = "sha256:";
  static constexpr char kHex[] = "0123456789abcdef";
  for (const unsigned char byte : digest) {
    hash += kHex[byte >> 4];
    hash += kHex[byte & 0x0f];
  }
  return hash;
}

}  // namespace

void requireAuthenticodeSignature(const fs::path& program, const AuthenticodeSigner& signer) {
  // The leaf hash ties the check to this one certificate; a valid chain alone would also accept
  // other signers under the same CA.
  std::vector<std::string> arguments{"verify", "-require-leaf-hash", leafHash(signer.certificate)};
  if (!signer.trustedCa.empty()) {
    arguments.insert(arguments.end(), {"-CAfile", utf8Of(signer.trustedCa)});
  }
  arguments.insert(arguments.end(), {"-in", utf8Of(program)});
  const auto code = platform::runProgramToEnd("osslsigncode", arguments);
  if (!code) {
    throw PublishError("cannot run osslsigncode (Debian package osslsigncode) to check " +
                       utf8Of(program));
  }
  if (*code != 0) {
    throw PublishError(utf8Of(program) + ": no Authenticode signature by " +
                       utf8Of(signer.certificate) + " that verifies; not publishing it");
  }
}

}  // namespace solvane::publisher
