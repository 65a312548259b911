/*
 * Makes a small set of certificates with the openssl command, once per test process, and hands out
 * the one that fits a server identity. A test CA comes first, because signedByCa needs its
 * certificate and key on disk to sign the two server certificates; a third one signs itself. The
 * files live in a TempDir that stays until the process ends.
 */
#include "support/tls_fixture.h"

#include <stdexcept>
#include <string>

#include "support/test_support.h"

namespace solvane::test {

namespace {

namespace fs = std::filesystem;

void run(const std::string& command) {
  // The redirection is appended to the text and so belongs to its last command: pass one command,
  // not a list.
  if (runCommand(command + " >/dev/null 2>&1") != 0) {
    throw std::runtime_error("openssl failed: " + command);
  }
}

std::string newKeyArguments(const fs::path& key) {
  // -nodes leaves the key without a passphrase, so no command or server that loads it has to ask
  // for one.
  return "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
         shellQuote(hostPath(key));
}

// Only result.caFile is read here, so the caller may pass a result that is still being filled. The
// name "localhost" yields localhost.pem, .key, .csr and .ext in the folder.
CertificateFiles signedByCa(const fs::path& folder, const std::string& name,
                            const std::string& altNames, const TestCertificates& result,
                            const fs::path& caKey) {
  const CertificateFiles files{folder / (name + ".pem"), folder / (name + ".key")};
  const fs::path request = folder / (name + ".csr");
  const fs::path extensions = folder / (name + ".ext");
  writeFile(extensions, "subjectAltName=" + altNames +
                            "\nbasicConstraints=critical,CA:FALSE"
                            "\nkeyUsage=critical,digitalSignature"
                            "\nextendedKeyUsage=serverAuth\n");
  run("openssl req -new " + newKeyArguments(files.key) + " -subj " + shellQuote("/CN=" + name) +
      " -out " + shellQuote(hostPath(request)));
  // The extensions come from a file at signing time, since x509 -req does not take them over from
  // the request by default. -CAcreateserial makes the CA's serial number file if there is none
  // yet.
  run("openssl x509 -req -days 3 -in " + shellQuote(hostPath(request)) + " -CA " +
      shellQuote(hostPath(result.caFile)) + " -CAkey " + shellQuote(hostPath(caKey)) +
      " -CAcreateserial -extfile " + shellQuote(hostPath(extensions)) + " -out " +
      shellQuote(hostPath(files.certificate)));
  return files;
}

TestCertificates makeCertificates(const fs::path& folder) {
  TestCertificates result;
  result.caFile = folder / "ca.pem";
  const fs::path caKey = folder / "ca.key";
  run("openssl req -x509 -days 3 " + newKeyArguments(caKey) +
      " -subj '/CN=Solvane Test CA' -addext basicConstraints=critical,CA:TRUE"
      " -addext keyUsage=critical,keyCertSign,cRLSign -out " +
      shellQuote(hostPath(result.caFile)));
  result.localhost = signedByCa(folder, "localhost", "DNS:localhost,IP:127.0.0.1", result, caKey);
  // Signed by the same CA but for another name, so a client that trusts the CA can only object to
  // the host name.
  result.otherHost = signedByCa(folder, "other-host.test", "DNS:other-host.test", result, caKey);
  // The opposite case: the names fit localhost, but the CA did not sign it, so trusting the CA is
  // not enough.
  result.selfSigned = {folder / "self-signed.pem", folder / "self-signed.key"};
  run("openssl req -x509 -days 3 " + newKeyArguments(result.selfSigned.key) +
      " -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -out " +
      shellQuote(hostPath(result.selfSigned.certificate)));
  result.caBundle = readFile(result.caFile);
  return result;
}

}  // namespace

const TestCertificates& testCertificates() {
  // Constructed before the certificates and destroyed after them. Should openssl fail, the
  // exception leaves `certificates` uninitialized and the next call makes them again in the same
  // folder.
  static const TempDir folder;
  static const TestCertificates certificates = makeCertificates(folder.path());
  return certificates;
}

const CertificateFiles& certificateFor(ServerIdentity identity) {
  const TestCertificates& certificates = testCertificates();
  switch (identity) {
    case ServerIdentity::OtherHost:
      return certificates.otherHost;
    case ServerIdentity::SelfSigned:
      return certificates.selfSigned;
    case ServerIdentity::Localhost:
      // Leaves the switch for the shared return, which also serves a value outside the named
      // identities.
      break;
  }
  return certificates.localhost;
}

}  // namespace solvane::test
