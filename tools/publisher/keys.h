#pragma once

// The publisher's RSA key pair: generation and loading. Any thread.

#include <filesystem>
#include <string>

#include "openssl_handles.h"

namespace solvane::publisher {

inline constexpr int kKeyBits = 2048;

// Writes a new RSA key pair (2048 bits, e = 65537): the private key as PKCS #8
// PEM readable by its owner only, the public key as SubjectPublicKeyInfo PEM.
// Refuses to overwrite either file. Throws PublishError.
void generateKeyPair(const std::filesystem::path& privatePem,
                     const std::filesystem::path& publicPem);

// Throws PublishError naming the file if it is not an RSA private key in PEM.
PkeyPtr loadPrivateKey(const std::filesystem::path& privatePem);

// The SubjectPublicKeyInfo PEM text of the key's public half.
std::string publicKeyPem(EVP_PKEY* key);

}  // namespace solvane::publisher
