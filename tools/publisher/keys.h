#pragma once

// The publisher's RSA key pair: generation and loading. Any thread.

#include <filesystem>
#include <string>

#include "openssl_handles.h"

namespace solvane::publisher {

inline constexpr int kKeyBits = 2048;

// The passphrase of the private key file: the first line of the file that
// SOLVANE_KEY_PASSPHRASE_FILE names, else the value of SOLVANE_KEY_PASSPHRASE;
// empty when neither is set. Throws PublishError when the file cannot be read
// or holds an empty line.
std::string keyPassphraseFromEnvironment();
// The first line of `file`, without its line end. Throws PublishError when it
// cannot be read or is empty.
std::string passphraseFromFile(const std::filesystem::path& file);

// Writes a new RSA key pair (2048 bits, e = 65537): the private key as PKCS #8
// PEM readable by its owner only (encrypted with AES-256 under `passphrase`
// unless it is empty), the public key as SubjectPublicKeyInfo PEM. Refuses to
// overwrite either file. Throws PublishError.
void generateKeyPair(const std::filesystem::path& privatePem,
                     const std::filesystem::path& publicPem, const std::string& passphrase = {});

// Throws PublishError naming the file if it is not an RSA private key in PEM,
// or if it is encrypted and `passphrase` does not open it.
PkeyPtr loadPrivateKey(const std::filesystem::path& privatePem,
                       const std::string& passphrase = keyPassphraseFromEnvironment());

// The SubjectPublicKeyInfo PEM text of the key's public half.
std::string publicKeyPem(EVP_PKEY* key);

}  // namespace solvane::publisher
