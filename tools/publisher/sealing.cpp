/*
 * Turns a document into two outputs made with one private key: base64 text of RSA blocks and a raw
 * SHA-256 signature. The sealing path cuts the document into pieces, runs each through one shared
 * signing context and encodes the joined blocks in a single pass. The signature is computed over
 * the plain document, not over the sealed text. OpenSSL failures surface as PublishError.
 */
#include "sealing.h"

#include <openssl/rsa.h>

#include <algorithm>
#include <vector>

#include "file_io.h"
#include "publish_error.h"

namespace solvane::publisher {

namespace fs = std::filesystem;

namespace {

// PKCS #1 v1.5 padding takes 11 bytes of every block.
constexpr std::size_t kPaddingBytes = 11;

// Sized for four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock
// appends; the resize drops that NUL. For 256 bytes the buffer is 345 and the result 344
// characters.
std::string base64Line(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string sealPiece(EVP_PKEY_CTX* context, std::string_view piece, std::size_t blockSize) {
  std::string block(blockSize, '\0');
  // Passed in as the buffer's capacity and overwritten with the bytes produced. Blocks are joined
  // without separators, so each must fill blockSize exactly.
  std::size_t length = block.size();
  if (EVP_PKEY_sign(context, reinterpret_cast<unsigned char*>(block.data()), &length,
                    reinterpret_cast<const unsigned char*>(piece.data()), piece.size()) <= 0 ||
      length != blockSize) {
    throw PublishError("sealing a document piece failed");
  }
  return block;
}

}  // namespace

std::string sealDocument(std::string_view document, EVP_PKEY* privateKey) {
  const int size = EVP_PKEY_get_size(privateKey);
  // Compared as signed, so a zero or negative size is rejected before the cast. It also keeps
  // pieceSize at least 1, without which the loop below would not advance.
  if (size <= static_cast<int>(kPaddingBytes)) throw PublishError("the key is too small to seal");
  const auto blockSize = static_cast<std::size_t>(size);
  const std::size_t pieceSize = blockSize - kPaddingBytes;
  // No digest is set, so signing pads the piece itself (type 1) and applies
  // the private key: exactly what the public-key side reverses.
  PkeyContextPtr context(EVP_PKEY_CTX_new(privateKey, nullptr));
  if (!context || EVP_PKEY_sign_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0) {
    throw PublishError("the key cannot seal documents");
  }
  std::string blocks;
  // With a 256-byte key, 600 bytes split into 245, 245 and 110, giving 768 sealed bytes. An empty
  // document yields an empty string.
  for (std::size_t offset = 0; offset < document.size(); offset += pieceSize) {
    blocks += sealPiece(context.get(), document.substr(offset, pieceSize), blockSize);
  }
  return base64Line(blocks);
}

std::string signDocument(std::string_view document, EVP_PKEY* privateKey) {
  DigestContextPtr context(EVP_MD_CTX_new());
  std::size_t length = 0;
  // The null output buffer makes this call report only the size to allocate.
  if (!context ||
      EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, privateKey) <= 0 ||
      EVP_DigestSign(context.get(), nullptr, &length,
                     reinterpret_cast<const unsigned char*>(document.data()),
                     document.size()) <= 0) {
    throw PublishError("signing a document failed");
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(document.data()),
                     document.size()) <= 0) {
    throw PublishError("signing a document failed");
  }
  signature.resize(length);
  return signature;
}

void writeSignedDocument(const fs::path& folder, std::string_view stem, std::string_view document,
                         EVP_PKEY* privateKey) {
  // Both results exist before either file is replaced, so a key failure leaves the folder
  // untouched.
  const std::string sealed = sealDocument(document, privateKey);
  const std::string signature = signDocument(document, privateKey);
  replaceFileContent(folder / (std::string(stem) + ".sig"), signature);
  replaceFileContent(folder / (std::string(stem) + ".txt"), sealed);
}

}  // namespace solvane::publisher
