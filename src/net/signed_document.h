#pragma once

// Sealed documents: base64 of RSA blocks (PKCS #1 v1.5 type 1) opened with the
// built-in public key, plus a detached raw SHA-256 RSA signature over the
// opened text. Every call builds and frees its own key; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace solvane {

// PEM texts of RSA public keys (SubjectPublicKeyInfo). A document is taken
// when one of them opens it and one of them verifies its signature, so a
// launcher carrying the old and the new key reads documents of either.
using PublicKeySet = std::vector<std::string>;

// The built-in keys, composed from their pieces on each call.
PublicKeySet builtinPublicKeys();
// The first built-in key.
std::string builtinPublicKeyPem();

// The build writes this record into the program: the prefix, then the
// SHA-256 (64 lowercase hex digits) of each built-in key's DER form,
// separated by ",", then ";". The publisher's tool looks for it to tell
// which keys a launcher executable carries.
inline constexpr std::string_view kKeySetRecordPrefix = "solvane-public-keys:";
std::string_view builtinKeySetRecord();

// The SHA-256 of the key's DER SubjectPublicKeyInfo; empty if `pem` holds no
// RSA public key.
std::string publicKeyFingerprint(std::string_view pem);
// "keys sha256 <fingerprint>, ...", for failure causes.
std::string keySetDescription(const PublicKeySet& keys);
// Empty if the text is empty or cannot be decoded.
std::string decodeBase64(std::string_view text);
// The opened document (under any built-in key); empty on any failure.
std::string recoverDocument(std::string_view sealedBody);
// True only for a valid signature over `document` under a built-in key.
bool verifyDocument(std::string_view document, std::string_view signature);

// The same operations under an explicit PEM public key (tools and tests).
std::string recoverDocumentWithKey(std::string_view sealedBody, std::string_view publicKeyPem);
bool verifyDocumentWithKey(std::string_view document, std::string_view signature,
                           std::string_view publicKeyPem);
std::string recoverDocumentWithKeys(std::string_view sealedBody, const PublicKeySet& keys);
bool verifyDocumentWithKeys(std::string_view document, std::string_view signature,
                            const PublicKeySet& keys);

}  // namespace solvane
