#include <openssl/evp.h>

#include <array>
#include <memory>
#include <vector>

#include "net/digests.h"
#include "net/openssl_handles.h"
#include "platform/files.h"

namespace solvane {

namespace {

std::string lowercaseHex(const unsigned char* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace

std::string sha256FileHex(const std::wstring& path) {
  const platform::FilePtr file = platform::openFile(path, "rb");
  return file ? sha256FileHex(file.get()) : std::string();
}

std::string sha256FileHex(std::FILE* file) {
  const DigestContextPtr context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return {};
  std::vector<char> piece(65536);
  while (const std::size_t read = std::fread(piece.data(), 1, piece.size(), file)) {
    EVP_DigestUpdate(context.get(), piece.data(), read);
  }
  // A read error is no end of file: the digest of a prefix is no digest.
  if (std::ferror(file)) return {};
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return {};
  return lowercaseHex(digest.data(), length);
}

}  // namespace solvane
