#include "net/signed_document.h"

#include "net/digests.h"
#include "net/openssl_handles.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace solvane {

namespace {

// The list carries its own length, so the pieces need no terminating zero.
void appendPiece(std::string& text, std::initializer_list<char> bytes) {
  text.append(bytes.begin(), bytes.end());
}

#include "public_key_pieces.inc"

// The RSA public key in `pem` (SubjectPublicKeyInfo); null for anything else.
PkeyPtr readRsaPublicKey(std::string_view pem) {
  // BIO_new_mem_buf takes an int length and reads a negative one as "measure with strlen", so an
  // oversized view must be refused before the cast.
  if (pem.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  // The BIO reads the caller's bytes in place; `pem` has to stay alive until the key is parsed.
  const BioPtr source(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!source) return nullptr;
  PkeyPtr key(PEM_read_bio_PUBKEY(source.get(), nullptr, nullptr, nullptr));
  // The PEM reader accepts other key types too, and the RSA padding set in openBlocks would not
  // fit them.
  if (!key || !EVP_PKEY_is_a(key.get(), "RSA")) return nullptr;
  return key;
}

// The pieces of a sealed body as they are opened: each written over the
// block it came from, its length beside it. The last block may be shorter
// than k and still open to a longer piece, which is kept apart.
struct OpenedPieces {
  std::string bytes;  // the sealed body, then the pieces in their blocks' places
  std::vector<std::size_t> lengths;
  std::string lastPiece;
};

// Opens blocks [first, last) with the public key; false as soon as one does
// not open or `failed` is set by another thread.
bool openBlockRange(OpenedPieces& pieces, std::size_t blockSize, std::size_t first,
                    std::size_t last, EVP_PKEY* key, const std::atomic<bool>& failed) {
  const PkeyContextPtr context(EVP_PKEY_CTX_new(key, nullptr));
  if (!context || EVP_PKEY_verify_recover_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0) {
    return false;
  }
  std::vector<unsigned char> piece(blockSize + 1);
  std::string& bytes = pieces.bytes;
  for (std::size_t i = first; i < last && !failed; ++i) {
    const std::size_t offset = i * blockSize;
    const std::size_t size = std::min(blockSize, bytes.size() - offset);
    std::size_t length = piece.size();
    if (EVP_PKEY_verify_recover(context.get(), piece.data(), &length,
                                reinterpret_cast<const unsigned char*>(bytes.data() + offset),
                                size) <= 0) {
      return false;
    }
    if (i + 1 == pieces.lengths.size()) {
      pieces.lastPiece.assign(reinterpret_cast<const char*>(piece.data()), length);
    } else {
      std::copy_n(piece.begin(), length, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
      pieces.lengths[i] = length;
    }
  }
  return !failed;
}

// How many threads open a body of `blocks` blocks: one per core, each with a
// run of at least kBlocksPerThread blocks (a list of a few thousand files
// opens faster than a thread starts).
std::size_t openingThreads(std::size_t blocks) {
  constexpr std::size_t kBlocksPerThread = 256;
  constexpr std::size_t kMostThreads = 8;
  const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(blocks / kBlocksPerThread, 1, std::min(cores, kMostThreads));
}

// Opens every k-byte block with the public key (PKCS #1 v1.5 type 1) and joins
// the pieces; empty as soon as one block does not open. A large body is
// opened by several threads, each a run of consecutive blocks; the pieces
// take the place of their blocks, so the document needs no memory beside
// the sealed bytes.
std::string openBlocks(std::string sealed, EVP_PKEY* key) {
  const int k = EVP_PKEY_get_size(key);
  if (k <= 0) return {};
  const auto blockSize = static_cast<std::size_t>(k);
  const std::size_t blocks = (sealed.size() + blockSize - 1) / blockSize;
  OpenedPieces pieces{std::move(sealed), std::vector<std::size_t>(blocks, 0), {}};
  std::atomic<bool> failed{false};
  const std::size_t threads = openingThreads(blocks);
  const auto open = [&](std::size_t part) {
    const std::size_t first = blocks * part / threads;
    const std::size_t last = blocks * (part + 1) / threads;
    if (!openBlockRange(pieces, blockSize, first, last, key, failed)) failed = true;
  };
  std::vector<std::thread> helpers;
  std::size_t part = 1;
  for (; part < threads; ++part) {
    try {
      helpers.emplace_back([&open, part] {
        open(part);
        // The reason a block did not open stays on this thread's error
        // queue, which goes with the thread.
        ERR_clear_error();
        OPENSSL_thread_stop();
      });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: this one opens the rest
    }
  }
  open(0);
  for (std::thread& helper : helpers) helper.join();
  for (; part < threads && !failed; ++part) open(part);
  if (failed) return {};
  std::string& document = pieces.bytes;
  std::size_t end = 0;
  for (std::size_t i = 0; i + 1 < blocks; ++i) {
    // A piece of a whole block is shorter than it, so pieces move only forward.
    std::copy_n(document.begin() + static_cast<std::ptrdiff_t>(i * blockSize), pieces.lengths[i],
                document.begin() + static_cast<std::ptrdiff_t>(end));
    end += pieces.lengths[i];
  }
  // Not shrunk to fit: that would copy the document while the caller still
  // holds the sealed body, the most memory the opening ever takes.
  document.resize(end);
  document += pieces.lastPiece;
  return std::move(document);
}

// The final step returns 1 for a match, 0 for a mismatch and possibly a negative value for other
// errors, hence the comparison with exactly 1.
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
  std::string sealed = decodeBase64(sealedBody);
  if (sealed.empty()) return {};
  const PkeyPtr key = readRsaPublicKey(publicKeyPem);
  std::string document = key ? openBlocks(std::move(sealed), key.get()) : std::string();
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
