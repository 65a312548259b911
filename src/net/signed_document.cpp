#include "net/signed_document.h"

#include "net/digests.h"
#include "net/openssl_handles.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <climits>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

namespace solvane {

namespace {

void appendPiece(std::string& text, std::initializer_list<char> bytes) {
  text.append(bytes.begin(), bytes.end());
}

#include "public_key_pieces.inc"

// The RSA public key in `pem` (SubjectPublicKeyInfo); null for anything else.
PkeyPtr readRsaPublicKey(std::string_view pem) {
  if (pem.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  const BioPtr source(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!source) return nullptr;
  PkeyPtr key(PEM_read_bio_PUBKEY(source.get(), nullptr, nullptr, nullptr));
  if (!key || !EVP_PKEY_is_a(key.get(), "RSA")) return nullptr;
  return key;
}

// Opens every k-byte block with the public key (PKCS #1 v1.5 type 1) and joins
// the pieces; empty as soon as one block does not open.
std::string openBlocks(std::string_view sealed, EVP_PKEY* key) {
  const int k = EVP_PKEY_get_size(key);
  if (k <= 0) return {};
  const PkeyContextPtr context(EVP_PKEY_CTX_new(key, nullptr));
  if (!context || EVP_PKEY_verify_recover_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0) {
    return {};
  }
  const auto blockSize = static_cast<std::size_t>(k);
  std::vector<unsigned char> piece(blockSize + 1);
  std::string document;
  for (std::size_t offset = 0; offset < sealed.size(); offset += blockSize) {
    const std::string_view block = sealed.substr(offset, blockSize);
    std::fill(piece.begin(), piece.end(), 0);
    std::size_t length = piece.size();
    if (EVP_PKEY_verify_recover(context.get(), piece.data(), &length,
                                reinterpret_cast<const unsigned char*>(block.data()),
                                block.size()) <= 0) {
      return {};
    }
    document.append(reinterpret_cast<const char*>(piece.data()), length);
  }
  return document;
}

bool verifySignature(std::string_view document, std::string_view signature, EVP_PKEY* key) {
  const DigestContextPtr context(EVP_MD_CTX_new());
  return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) > 0 &&
         EVP_DigestVerifyUpdate(context.get(), document.data(), document.size()) > 0 &&
         EVP_DigestVerifyFinal(context.get(),
                               reinterpret_cast<const unsigned char*>(signature.data()),
                               signature.size()) == 1;
}

}  // namespace

// The record has external linkage, so it stays in the program whole.
#include "public_key_record.inc"

PublicKeySet builtinPublicKeys() {
  PublicKeySet keys(kPublicKeyCount);
  for (std::size_t i = 0; i < keys.size(); ++i) appendPublicKeyPieces(i, keys[i]);
  return keys;
}

std::string builtinPublicKeyPem() {
  std::string text;
  appendPublicKeyPieces(0, text);
  return text;
}

std::string_view builtinKeySetRecord() { return kPublicKeySetRecord; }

std::string publicKeyFingerprint(std::string_view pem) {
  const PkeyPtr key = readRsaPublicKey(pem);
  unsigned char* der = nullptr;
  const int length = key ? i2d_PUBKEY(key.get(), &der) : -1;
  ERR_clear_error();
  if (length <= 0) return {};
  std::string fingerprint = sha256Hex(
      std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length)));
  OPENSSL_free(der);
  return fingerprint;
}

std::string keySetDescription(const PublicKeySet& keys) {
  std::string text = "keys sha256";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    text += i == 0 ? " " : ", ";
    const std::string fingerprint = publicKeyFingerprint(keys[i]);
    text += fingerprint.empty() ? "(unreadable)" : fingerprint;
  }
  return text;
}

std::string recoverDocumentWithKey(std::string_view sealedBody, std::string_view publicKeyPem) {
  if (sealedBody.empty()) return {};
  const std::string sealed = decodeBase64(sealedBody);
  if (sealed.empty()) return {};
  const PkeyPtr key = readRsaPublicKey(publicKeyPem);
  std::string document = key ? openBlocks(sealed, key.get()) : std::string();
  // A block that does not open leaves its reason on this thread's error
  // queue; the TLS layer under libcurl shares that queue.
  ERR_clear_error();
  return document;
}

bool verifyDocumentWithKey(std::string_view document, std::string_view signature,
                           std::string_view publicKeyPem) {
  const PkeyPtr key = readRsaPublicKey(publicKeyPem);
  const bool valid = key && verifySignature(document, signature, key.get());
  ERR_clear_error();
  return valid;
}

std::string recoverDocumentWithKeys(std::string_view sealedBody, const PublicKeySet& keys) {
  for (const std::string& key : keys) {
    std::string document = recoverDocumentWithKey(sealedBody, key);
    if (!document.empty()) return document;
  }
  return {};
}

bool verifyDocumentWithKeys(std::string_view document, std::string_view signature,
                            const PublicKeySet& keys) {
  for (const std::string& key : keys) {
    if (verifyDocumentWithKey(document, signature, key)) return true;
  }
  return false;
}

std::string recoverDocument(std::string_view sealedBody) {
  return recoverDocumentWithKeys(sealedBody, builtinPublicKeys());
}

bool verifyDocument(std::string_view document, std::string_view signature) {
  return verifyDocumentWithKeys(document, signature, builtinPublicKeys());
}

}  // namespace solvane
