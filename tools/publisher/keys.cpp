/*
 * Makes an RSA key pair, stores it as two PEM files and loads the private one again. The PEM text
 * is built and parsed in memory BIOs, while the tool's own streams do the disk work. Failures of
 * OpenSSL or of writing are thrown as PublishError.
 */
#include "keys.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <fstream>

#include "file_io.h"
#include "publish_error.h"
#include "utf8_paths.h"

namespace solvane::publisher {

namespace fs = std::filesystem;

namespace {

std::string bioText(BIO* bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the text is copied out before the BIO is
  // freed.
  const long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// The file is made private while it is still empty, so the key never sits in
// a file that others may read.
void writeNewFile(const fs::path& path, const std::string& content, fs::perms permissions) {
  {
    std::ofstream create(path, std::ios::binary);
    if (!create) throw PublishError("cannot create " + utf8Of(path));
  }
  std::error_code error;
  fs::permissions(path, permissions, error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (error || !out) {
    // A file with the wrong permissions or partial content does not stay. The earlier error has
    // been tested by now, so its variable can be reused.
    fs::remove(path, error);
    throw PublishError("cannot write " + utf8Of(path));
  }
}

}  // namespace

void generateKeyPair(const fs::path& privatePem, const fs::path& publicPem) {
  // Both paths are checked before a key is made, so if either file exists, neither is touched.
  for (const fs::path& path : {privatePem, publicPem}) {
    if (fs::exists(path)) throw PublishError(utf8Of(path) + " already exists; not overwriting it");
  }
  PkeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* generated = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), kKeyBits) <= 0 ||
      EVP_PKEY_keygen(context.get(), &generated) <= 0) {
    throw PublishError("RSA key generation failed");
  }
  const PkeyPtr key(generated);
  const BioPtr privateText(BIO_new(BIO_s_mem()));
  // No cipher and no password are given: the PEM is unencrypted, the form loadPrivateKey expects.
  if (!privateText || PEM_write_bio_PrivateKey(privateText.get(), key.get(), nullptr, nullptr, 0,
                                               nullptr, nullptr) != 1) {
    throw PublishError("cannot encode the private key");
  }
  writeNewFile(privatePem, bioText(privateText.get()),
               fs::perms::owner_read | fs::perms::owner_write);
  writeNewFile(publicPem, publicKeyPem(key.get()),
               fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                   fs::perms::others_read);
}

PkeyPtr loadPrivateKey(const fs::path& privatePem) {
  // Read by the tool itself: OpenSSL's file BIO takes a narrow path.
  const std::string pem = readWholeFile(privatePem);
  if (pem.empty()) throw PublishError("cannot read the private key " + utf8Of(privatePem));
  // This BIO reads pem in place without copying it, so pem must outlive it.
  const BioPtr text(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  PkeyPtr key(text ? PEM_read_bio_PrivateKey(text.get(), nullptr, nullptr, nullptr) : nullptr);
  // PEM can also carry other kinds of key, such as EC; those are turned away here.
  if (!key || !EVP_PKEY_is_a(key.get(), "RSA")) {
    throw PublishError(utf8Of(privatePem) + " is not an unencrypted RSA private key in PEM form");
  }
  return key;
}

// Writes only the public half, even when the key holds the private one too, as in generateKeyPair.
std::string publicKeyPem(EVP_PKEY* key) {
  const BioPtr text(BIO_new(BIO_s_mem()));
  if (!text || PEM_write_bio_PUBKEY(text.get(), key) != 1) {
    throw PublishError("cannot encode the public key");
  }
  return bioText(text.get());
}

}  // namespace solvane::publisher
