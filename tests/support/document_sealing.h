#pragma once

// Sealed bodies and detached signatures made the way the publisher makes them,
// with the openssl command (never with the launcher's own code):
//
//   const auto key = requiredEnv("SOLVANE_DEV_PRIVATE_KEY");  // matches the built-in key
//   writeFile(site / "patch" / "latest.txt", sealDocument(text, key));
//   writeFile(site / "patch" / "latest.sig", signDocument(text, key));
//
// Each throws std::runtime_error if openssl fails.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace solvane::test {

// The document cut into pieces, each signed raw with PKCS #1 v1.5 type 1
// padding (`openssl rsautl -sign`, no digest), the blocks joined and written
// as one base64 line with a final line break. Piece lengths come from
// `pieceSizes` in order, the last one repeating; none given means k - 11.
std::string sealDocument(std::string_view document, const std::filesystem::path& privateKey,
                         std::vector<std::size_t> pieceSizes = {});
// `bytes` as one base64 line (`openssl base64 -A`), no line break.
std::string base64Line(std::string_view bytes);
// The raw RSA SHA-256 signature of the document (`openssl dgst -sha256 -sign`).
std::string signDocument(std::string_view document, const std::filesystem::path& privateKey);
// k: the modulus length in bytes of an RSA private key file.
std::size_t rsaModulusBytes(const std::filesystem::path& privateKey);

struct KeyPairFiles {
  std::filesystem::path privateKey;
  std::filesystem::path publicKey;  // PEM SubjectPublicKeyInfo
};
// A fresh RSA key pair with exponent 65537, written into `folder`.
KeyPairFiles makeRsaKeyPair(const std::filesystem::path& folder, int bits = 2048);

}  // namespace solvane::test
