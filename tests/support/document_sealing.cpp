/*
 * Makes test keys, sealed documents and signatures by running the openssl command and exchanging
 * data with it through files. Sealing cuts a document into pieces, signs them one after another
 * and encodes the joined blocks as base64. Functions that need intermediate files create their own
 * temporary folder, so calls share no state, and a key pair is written to the folder the caller
 * names.
 */
#include "support/document_sealing.h"

#include <stdexcept>

#include "support/test_support.h"

namespace solvane::test {

namespace {

namespace fs = std::filesystem;

// Turns a non-zero exit into an exception, so callers can read the output file on the next line
// without checking that openssl succeeded. Standard error is dropped, which leaves the command
// itself as the message.
void run(const std::string& command) {
  if (runCommand(command + " 2>/dev/null") != 0) {
    throw std::runtime_error("openssl failed: " + command);
  }
}

std::string quoted(const fs::path& path) { return shellQuote(hostPath(path)); }

}  // namespace

std::size_t rsaModulusBytes(const fs::path& privateKey) {
  // "Modulus=<hex>\n": two hex digits per byte.
  const std::string line =
      commandOutput("openssl rsa -noout -modulus -in " + quoted(privateKey) + " 2>/dev/null");
  const auto start = line.find('=');
  const auto end = line.find_last_not_of("\r\n");
  // Output without '=' is refused, and so is "Modulus=" with no digits, where end equals start.
  if (start == std::string::npos || end == std::string::npos || end <= start) {
    throw std::runtime_error("cannot read the modulus of " + privateKey.string());
  }
  // start is on the '=' and end on the last digit, so their difference is the digit count:
  // "Modulus=C0FF\n" gives 7 and 11, four digits, 2 bytes.
  return (end - start) / 2;
}

std::string sealDocument(std::string_view document, const fs::path& privateKey,
                         std::vector<std::size_t> pieceSizes) {
  // This padding takes at least 11 bytes of a block, so the default is the longest piece that
  // fits: 256 - 11 = 245 for a 2048-bit key.
  if (pieceSizes.empty()) pieceSizes.push_back(rsaModulusBytes(privateKey) - 11);
  const TempDir work;
  std::string blocks;
  std::size_t offset = 0;
  for (std::size_t index = 0; offset < document.size(); ++index) {
    // An index past the list stays on the last size, so sizes {10, 20} cut 45 bytes into 10, 20
    // and 15; substr shortens the final piece. The last size must be above 0 for offset to reach
    // the end.
    const std::size_t size = pieceSizes[std::min(index, pieceSizes.size() - 1)];
    writeFile(work / "piece", document.substr(offset, size));
    // pkeyutl refuses raw input longer than a digest; rsautl signs the piece
    // itself with PKCS #1 v1.5 type 1 padding.
    run("openssl rsautl -sign -pkcs -inkey " + quoted(privateKey) + " -in " +
        quoted(work / "piece") + " -out " + quoted(work / "block"));
    blocks += readFile(work / "block");
    offset += size;
  }
  return base64Line(blocks) + "\n";
}

std::string base64Line(std::string_view bytes) {
  const TempDir work;
  writeFile(work / "bytes", bytes);
  return commandOutput("openssl base64 -A -in " + quoted(work / "bytes"));
}

std::string signDocument(std::string_view document, const fs::path& privateKey) {
  const TempDir work;
  writeFile(work / "document", document);
  run("openssl dgst -sha256 -sign " + quoted(privateKey) + " -out " + quoted(work / "signature") +
      " " + quoted(work / "document"));
  return readFile(work / "signature");
}

KeyPairFiles makeRsaKeyPair(const fs::path& folder, int bits) {
  const KeyPairFiles files{folder / "private.pem", folder / "public.pem"};
  run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) +
      " -pkeyopt rsa_keygen_pubexp:65537 -out " + quoted(files.privateKey));
  // The public half is derived from the private key file, so that file has to be written first.
  run("openssl pkey -in " + quoted(files.privateKey) + " -pubout -out " + quoted(files.publicKey));
  return files;
}

}  // namespace solvane::test
