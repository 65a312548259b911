#include <openssl/evp.h>

#include <array>
#include <memory>

#include "net/digests.h"
#include "net/openssl_handles.h"
#include "platform/files.h"

namespace solvane {

namespace {

// Large reads cost fewer calls and let the system read ahead; beyond this
// size a read saves nothing more but memory held per stream.
constexpr std::size_t kHashPieceBytes = std::size_t{256} << 10;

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

struct Sha256Stream::Context {
  DigestContextPtr digest{EVP_MD_CTX_new()};
  // The pieces updateFromFile reads, kept for the stream's next files: a
  // block this large is fresh memory from the system on each allocation on
  // Windows, and giving it back costs as much again.
  std::unique_ptr<char[]> piece;
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) { reset(); }

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::reset() {
  EVP_MD_CTX* digest = context_->digest.get();
  failed_ = !digest || EVP_DigestInit_ex(digest, EVP_sha256(), nullptr) != 1;
  size_ = 0;
}

void Sha256Stream::update(const void* data, std::size_t size) {
  if (!failed_ && size > 0) {
    failed_ = EVP_DigestUpdate(context_->digest.get(), data, size) != 1;
  }
  size_ += size;
}

bool Sha256Stream::updateFromFile(std::FILE* file) {
  std::unique_ptr<char[]>& piece = context_->piece;
  if (!piece) piece = std::make_unique_for_overwrite<char[]>(kHashPieceBytes);
  while (const std::size_t read = std::fread(piece.get(), 1, kHashPieceBytes, file)) {
    update(piece.get(), read);
  }
  return !std::ferror(file);
}

std::string Sha256Stream::hex() const {
  if (failed_) return {};
  // The digest is taken from a copy, so the stream itself can go on.
  const DigestContextPtr copy(EVP_MD_CTX_new());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), context_->digest.get()) != 1 ||
      EVP_DigestFinal_ex(copy.get(), digest.data(), &length) != 1) {
    return {};
  }
  return lowercaseHex(digest.data(), length);
}

std::string sha256FileHex(const std::wstring& path) {
  const platform::FilePtr file = platform::openFile(path, "rb");
  return file ? sha256FileHex(file.get()) : std::string();
}

std::string sha256FileHex(std::FILE* file) {
  Sha256Stream stream;
  // A read error is no end of file: the digest of a prefix is no digest.
  return stream.updateFromFile(file) ? stream.hex() : std::string();
}

std::string sha256Hex(std::string_view bytes) {
  Sha256Stream stream;
  stream.update(bytes.data(), bytes.size());
  return stream.hex();
}

}  // namespace solvane
