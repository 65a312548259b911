/*
 * Decodes base64 by pulling the text through an OpenSSL filter into a memory sink. An empty result
 * stands for empty input as well as for failure.
 */
#include <openssl/bio.h>
#include <openssl/evp.h>

#include <array>
#include <climits>
#include <memory>

#include "net/openssl_handles.h"
#include "net/signed_document.h"

namespace solvane {

std::string decodeBase64(std::string_view text) {
  // BIO_new_mem_buf takes the length as an int.
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
  BioPtr filter(BIO_new(BIO_f_base64()));
  BIO* source = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  BioPtr sink(BIO_new(BIO_s_mem()));
  if (!filter || !source || !sink) {
    // The source is a raw pointer not yet in the chain, so it is freed by hand; BIO_free accepts
    // null.
    BIO_free(source);
    return {};
  }
  BIO_set_flags(filter.get(), BIO_FLAGS_BASE64_NO_NL);
  BIO_push(filter.get(), source);  // the chain now owns the source
  std::array<char, 512> piece{};
  int read = 0;
  while ((read = BIO_read(filter.get(), piece.data(), static_cast<int>(piece.size()))) > 0) {
    BIO_write(sink.get(), piece.data(), read);
  }
  (void)BIO_flush(sink.get());
  char* data = nullptr;
  const long length = BIO_get_mem_data(sink.get(), &data);
  if (length <= 0 || !data) return {};
  // The bytes still belong to the sink, so they are copied before it is freed.
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace solvane
