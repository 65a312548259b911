/*
 * Creates, stores and loads the publisher's RSA keys as PEM text, with an optional passphrase from
 * a file or the environment. Keys are encoded into and decoded from memory BIOs, while the files
 * themselves are read and written with C++ streams and paths. Failures surface as PublishError,
 * and OpenSSL objects are held by owning handles.
 */
#include "keys.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <fstream>

#include "file_io.h"
#include "publish_error.h"
#include "utf8_paths.h"

namespace solvane::publisher {

namespace fs = std::filesystem;

namespace {

// BIO_get_mem_data only lends a pointer into the BIO's own buffer, so the text is copied out
// before the BIO is freed.
std::string bioText(BIO* bio) {
  char* data = nullptr;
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
  // Truncating an existing file keeps the permissions just set; deleting and creating it again
  // would lose them.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (error || !out) {
    fs::remove(path, error);
    throw PublishError("cannot write " + utf8Of(path));
  }
}

// OpenSSL's default callback reads the passphrase from the user data pointer.
void* passphraseData(const std::string& passphrase) {
  // The callback takes a C string, so the result is valid only while `passphrase` lives and is
  // unchanged. The cast is needed because OpenSSL's parameter is a plain void pointer.
  return passphrase.empty() ? nullptr : const_cast<char*>(passphrase.c_str());
}

}  // namespace

std::string passphraseFromFile(const fs::path& file) {
  const std::string text = readWholeFile(file);
  // Either line end stops the passphrase, so a file saved with CRLF gives the same result as one
  // with LF; spaces are kept. An unreadable file arrives here as empty text and throws below.
  std::string line = text.substr(0, text.find_first_of("\r\n"));
  if (line.empty()) throw PublishError(utf8Of(file) + " holds no passphrase on its first line");
  return line;
}

std::string keyPassphraseFromEnvironment() {
  // A variable that is set but empty counts as unset. Once a file is named, a failure to read it
  // throws instead of falling back to SOLVANE_KEY_PASSPHRASE.
  if (const char* file = std::getenv("SOLVANE_KEY_PASSPHRASE_FILE"); file && *file) {
    return passphraseFromFile(pathFromUtf8(file));
  }
  const char* passphrase = std::getenv("SOLVANE_KEY_PASSPHRASE");
  return passphrase ? std::string(passphrase) : std::string();
}

void generateKeyPair(const fs::path& privatePem, const fs::path& publicPem,
                     const std::string& passphrase) {
  // Both paths are checked before any key is made, so an existing public file does not leave a new
  // private key behind without its partner.
  for (const fs::path& path : {privatePem, publicPem}) {
    if (fs::exists(path)) throw PublishError(utf8Of(path) + " already exists; not overwriting it");
  }
  PkeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* generated = nullptr;
  // The order matters: the key size can be set only on a context already initialised for key
  // generation.
  if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), kKeyBits) <= 0 ||
      EVP_PKEY_keygen(context.get(), &generated) <= 0) {
    throw PublishError("RSA key generation failed");
  }
  // From here the handle owns the key, so the throws below do not leak it.
  const PkeyPtr key(generated);
  const BioPtr privateText(BIO_new(BIO_s_mem()));
  // A null cipher writes the key unencrypted; the passphrase pointer is null in just that case and
  // is then not asked for.
  const EVP_CIPHER* cipher = passphrase.empty() ? nullptr : EVP_aes_256_cbc();
  if (!privateText || PEM_write_bio_PrivateKey(privateText.get(), key.get(), cipher, nullptr, 0,
                                               nullptr, passphraseData(passphrase)) != 1) {
    throw PublishError("cannot encode the private key");
  }
  writeNewFile(privatePem, bioText(privateText.get()),
               fs::perms::owner_read | fs::perms::owner_write);
  writeNewFile(publicPem, publicKeyPem(key.get()),
               fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                   fs::perms::others_read);
}

PkeyPtr loadPrivateKey(const fs::path& privatePem, const std::string& passphrase) {
  // Read by the tool itself: OpenSSL's file BIO takes a narrow path.
  const std::string pem = readWholeFile(privatePem);
  if (pem.empty()) throw PublishError("cannot read the private key " + utf8Of(privatePem));
  const BioPtr text(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  // Without a passphrase an encrypted key must fail, not prompt on the terminal.
  static char noPassphrase[] = "";
  void* data = passphrase.empty() ? noPassphrase : passphraseData(passphrase);
  PkeyPtr key(text ? PEM_read_bio_PrivateKey(text.get(), nullptr, nullptr, data) : nullptr);
  // The word stands in the PEM text of encrypted keys, in the PKCS #8 header as well as in the
  // older Proc-Type line. It only picks the clearer message; the key has already failed to load.
  if (!key && pem.find("ENCRYPTED") != std::string::npos) {
    throw PublishError(utf8Of(privatePem) + (passphrase.empty()
                                                 ? " is encrypted: give its passphrase in "
                                                   "SOLVANE_KEY_PASSPHRASE_FILE or "
                                                   "SOLVANE_KEY_PASSPHRASE"
                                                 : " does not open with the given passphrase"));
  }
  // A well-formed PEM key of another kind, such as an EC key, loads but is refused here.
  if (!key || !EVP_PKEY_is_a(key.get(), "RSA")) {
    throw PublishError(utf8Of(privatePem) + " is not an RSA private key in PEM form");
  }
  return key;
}

// Only the public half is encoded, so a handle holding a full private key can be passed, as
// generateKeyPair does.
std::string publicKeyPem(EVP_PKEY* key) {
  const BioPtr text(BIO_new(BIO_s_mem()));
  if (!text || PEM_write_bio_PUBKEY(text.get(), key) != 1) {
    throw PublishError("cannot encode the public key");
  }
  return bioText(text.get());
}

}  // namespace solvane::publisher
