#pragma once

// Sealed documents as the launcher opens them: the text cut into pieces of at
// most k - 11 bytes, each put through the RSA private-key operation with
// PKCS #1 v1.5 type 1 padding, joined and written as one base64 line; and the
// detached RSASSA-PKCS1-v1_5 SHA-256 signature over the text. Any thread.

#include <filesystem>
#include <string>
#include <string_view>

#include "openssl_handles.h"

namespace solvane::publisher {

// Throws PublishError if the key cannot seal.
std::string sealDocument(std::string_view document, EVP_PKEY* privateKey);
// The raw k signature bytes. Throws PublishError.
std::string signDocument(std::string_view document, EVP_PKEY* privateKey);

// Writes <folder>/<stem>.txt (sealed) and <folder>/<stem>.sig. Each file goes
// to a temporary name first and is renamed into place, the signature before
// the text. Throws PublishError.
void writeSignedDocument(const std::filesystem::path& folder, std::string_view stem,
                         std::string_view document, EVP_PKEY* privateKey);

}  // namespace solvane::publisher
