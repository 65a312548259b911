#pragma once

// Sealed documents: base64 of RSA blocks (PKCS #1 v1.5 type 1) opened with the
// built-in public key, plus a detached raw SHA-256 RSA signature over the
// opened text. Every call builds and frees its own key; any thread.

#include <string>
#include <string_view>

namespace solvane {

// The PEM text of the built-in key, composed from its pieces on each call.
std::string builtinPublicKeyPem();
// Empty if the text is empty or cannot be decoded.
std::string decodeBase64(std::string_view text);
// The opened document; empty on any failure.
std::string recoverDocument(std::string_view sealedBody);
// True only for a valid signature over `document` under the built-in key.
bool verifyDocument(std::string_view document, std::string_view signature);

// The same operations under an explicit PEM public key (tools and tests).
std::string recoverDocumentWithKey(std::string_view sealedBody, std::string_view publicKeyPem);
bool verifyDocumentWithKey(std::string_view document, std::string_view signature,
                           std::string_view publicKeyPem);

}  // namespace solvane
