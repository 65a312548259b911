#pragma once

// The launcher a release ships must carry the publisher's Authenticode
// signature when a signing certificate is given. Any thread.

#include <filesystem>

namespace solvane::publisher {

struct AuthenticodeSigner {
  std::filesystem::path certificate;  // PEM: the code-signing certificate
  std::filesystem::path trustedCa;    // PEM CA file; empty: the system's trust store
};

// Throws PublishError unless `program` carries an Authenticode signature that
// `osslsigncode verify` accepts (chain to the trusted CA, the file's digest)
// and whose signing certificate is exactly `signer.certificate`.
void requireAuthenticodeSignature(const std::filesystem::path& program,
                                  const AuthenticodeSigner& signer);

}  // namespace solvane::publisher
