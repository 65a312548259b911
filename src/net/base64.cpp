#include <openssl/bio.h>
#include <openssl/evp.h>

#include <array>
#include <climits>
#include <memory>

#include "net/openssl_handles.h"
#include "net/signed_document.h"

namespace solvane {

std::string decodeBase64(std::string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
  BioPtr filter(BIO_new(BIO_f_base64()));
  BIO* source = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (!filter || !source) {
    BIO_free(source);
    return {};
  }
  BIO_set_flags(filter.get(), BIO_FLAGS_BASE64_NO_NL);
  BIO_push(filter.get(), source);  // the chain now owns the source
  // Decoded straight into the result, which never holds more than the text's
  // three quarters: a large sealed body is held once, not twice.
  std::string decoded;
  decoded.reserve(text.size() / 4 * 3 + 3);
  std::array<char, 4096> piece{};
  int read = 0;
  while ((read = BIO_read(filter.get(), piece.data(), static_cast<int>(piece.size()))) > 0) {
    decoded.append(piece.data(), static_cast<std::size_t>(read));
  }
  return decoded;
}

}  // namespace solvane
