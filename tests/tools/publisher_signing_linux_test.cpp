// The publisher's command with what the release build brings on Linux: a
// launcher signed with Authenticode by installer/sign.sh (osslsigncode) under
// throwaway identities made by the openssl command line, checked when a
// signing certificate is given; and a private key encrypted under a
// passphrase.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "publisher_fixture.h"
#include "support/test_support.h"

namespace solvane::test {
namespace {

// A small 64-bit Windows program: the installer builder's own program stub.
const fs::path kProgramStub = "/usr/share/nsis/Stubs/zlib-amd64-unicode";

// Supplies an unsigned launcher and the means to sign it. A test makes an identity folder, passes
// it to signedCopy() for a signed launcher, and hands that to release() with the signing options
// to be checked.
class SignedLauncher : public Publisher {
 protected:
  void SetUp() override {
    // The keys come first, since keyRecord() below reads the public key file.
    ASSERT_EQ(publish("keygen " + q(privateKey) + " " + q(publicKey)).exitCode, 0);
    writeFile(work / "game" / "Solvane.exe", "the game");
    // A launcher carries the record of the keys it opens documents with.
    unsignedProgram = work / "unsigned.exe";
    // The record is appended before any signing; adding it to a signed program would change the
    // file after its signature was made.
    writeFile(unsignedProgram, readFile(kProgramStub) + keyRecord({publicKey}));
  }
  fs::path unsignedProgram;
  fs::path identity(const std::string& name) {
    const fs::path dir = work / name;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(runCommand(shellQuote(SOLVANE_SOURCE_DIR "/installer/throwaway_signing_cert.sh") +
                         " " + shellQuote(dir.string())),
              0);
    return dir;
  }
  // `program` signed by the identity in `dir`: PKCS#12 or PEM, the password
  // from its file or the environment, as the build hands them to sign.sh.
  fs::path signedCopy(const fs::path& dir, const std::string& name, bool pkcs12) {
    // sign.sh signs the file it is given in place, so it gets a copy and `unsignedProgram` stays
    // unsigned for other cases.
    const fs::path copy = work / name;
    fs::copy_file(unsignedProgram, copy, fs::copy_options::overwrite_existing);
    // Both forms are assignments for `env`. In the PEM form the shell reads the password file; the
    // double quotes keep blanks in the password, and the substitution drops a final line feed.
    const std::string identity =
        pkcs12 ? "SOLVANE_SIGN_PKCS12=" + shellQuote((dir / "signer.p12").string()) +
                     " SOLVANE_SIGN_PASSWORD_FILE=" + shellQuote((dir / "password.txt").string())
               : "SOLVANE_SIGN_CERT=" + shellQuote((dir / "signer.pem").string()) +
                     " SOLVANE_SIGN_KEY=" + shellQuote((dir / "signer.key").string()) +
                     " SOLVANE_SIGN_PASSWORD=\"$(cat " +
                     shellQuote((dir / "password.txt").string()) + ")\"";
    EXPECT_EQ(runCommand("env " + identity + " bash " +
                         shellQuote(SOLVANE_SOURCE_DIR "/installer/sign.sh") + " " +
                         shellQuote(copy.string())),
              0);
    return copy;
  }
  // With `signing` empty no certificate is given, and the launcher's signature is not asked for.
  Outcome release(const fs::path& launcher, const std::string& signing) {
    return publish(releaseArguments(work / "game", "1.0.0") + " --launcher " + q(launcher) +
                   " --launcher-version 1.17 " + signing);
  }
};

// `published` decides three checks: the exit code, whether the patch folder exists, and whether
// the error must speak of the missing signature.
struct SignatureCase {
  const char* name;
  fs::path launcher;
  std::string signing;  // the signing options
  bool published;
};

TEST_F(SignedLauncher, OnlyALauncherSignedByTheGivenCertificatePublishes) {
  const fs::path ours = identity("ours");
  const fs::path theirs = identity("theirs");
  const fs::path byPem = signedCopy(ours, "pem.exe", false);
  const fs::path byPkcs12 = signedCopy(ours, "p12.exe", true);
  const fs::path byOthers = signedCopy(theirs, "others.exe", true);
  const fs::path tampered = work / "tampered.exe";
  fs::copy_file(byPem, tampered);
  // Overwrites the one byte at offset 4096. Without conv=notrunc dd would cut the file off there,
  // and the case would test a broken program instead of a changed one.
  ASSERT_EQ(runCommand("printf Z | dd of=" + shellQuote(tampered.string()) +
                       " bs=1 seek=4096 conv=notrunc status=none"),
            0);
  // Both CAs trusted: only the certificate tells the signers apart.
  writeFile(work / "both-ca.pem", readFile(ours / "ca.pem") + readFile(theirs / "ca.pem"));
  // Used without a CA file this leaves trust to the system store, which does not know the
  // throwaway CA.
  const std::string cert = "--signing-cert " + q(ours / "signer.pem");
  const std::string trusted = cert + " --signing-ca " + q(work / "both-ca.pem");
  // Each refused case departs in one respect from the first, accepted one: no signature, a changed
  // byte, another signer, or no trusted CA. The last case shows that an unsigned launcher passes
  // when no certificate is given.
  const std::vector<SignatureCase> cases = {
      {"signed with the PEM key", byPem, trusted, true},
      {"signed with the PKCS#12 file", byPkcs12, trusted, true},
      {"unsigned", unsignedProgram, trusted, false},
      {"changed after signing", tampered, trusted, false},
      {"signed by another certificate of a trusted CA", byOthers, trusted, false},
      {"signed, but the CA not trusted (system store)", byPem, cert, false},
      {"unsigned, no signing certificate given", unsignedProgram, "", true},
  };
  for (const SignatureCase& c : cases) {
    // The patch folder checked below must come from this run and not from an earlier accepted one.
    fs::remove_all(site);
    const Outcome run = release(c.launcher, c.signing);
    EXPECT_EQ(run.exitCode, c.published ? 0 : 1) << c.name << ": " << run.err;
    EXPECT_EQ(fs::exists(site / "patch"), c.published) << c.name << ": nothing is written";
    if (!c.published) {
      EXPECT_NE(run.err.find("no Authenticode signature by"), std::string::npos)
          << c.name << ": " << run.err;
    }
  }
}

// Signs once with each kind of key while a wrapper notes the arguments of every osslsigncode call
// sign.sh makes, then searches the notes for the password.
TEST_F(SignedLauncher, TheSigningPasswordNeverReachesACommandLine) {
  const fs::path ours = identity("ours");
  const std::string password = readFile(ours / "password.txt");
  // An empty string is found in any text, so the search at the end would say nothing about a leak.
  ASSERT_FALSE(password.empty());
  // osslsigncode behind a stand-in on the PATH that notes its arguments.
  const fs::path bin = work / "bin";
  // The wrapper adds one argument per line and then runs the real program by its full path; the
  // bare name would find the wrapper again.
  writeFile(bin / "osslsigncode", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " +
                                      shellQuote((work / "arguments").string()) +
                                      "\nexec /usr/bin/osslsigncode \"$@\"\n");
  // The shell passes over a file on the PATH that is not executable, and the real program would
  // run unnoticed.
  fs::permissions(bin / "osslsigncode", fs::perms::owner_all);
  for (const bool pkcs12 : {false, true}) {
    const fs::path copy = work / "signed.exe";
    // Both rounds use the same name, so the copy is made anew and the second signing also starts
    // from an unsigned program.
    fs::copy_file(unsignedProgram, copy, fs::copy_options::overwrite_existing);
    // The password from the environment for the PEM key, from its file for
    // the PKCS#12 file.
    const std::string identity =
        pkcs12 ? "SOLVANE_SIGN_PKCS12=" + shellQuote((ours / "signer.p12").string())
               : "SOLVANE_SIGN_CERT=" + shellQuote((ours / "signer.pem").string()) +
                     " SOLVANE_SIGN_KEY=" + shellQuote((ours / "signer.key").string()) +
                     " SOLVANE_SIGN_PASSWORD=" + shellQuote(password);
    const std::string passwordFile =
        pkcs12 ? " SOLVANE_SIGN_PASSWORD_FILE=" + shellQuote((ours / "password.txt").string()) : "";
    // The wrapper's folder comes first on the PATH for this command alone. $PATH stands outside
    // the single quotes so that the shell expands it.
    ASSERT_EQ(
        runCommand("env PATH=" + shellQuote(bin.string()) + ":\"$PATH\" " + identity +
                   passwordFile + " bash " + shellQuote(SOLVANE_SOURCE_DIR "/installer/sign.sh") +
                   " " + shellQuote(copy.string())),
        0)
        << pkcs12;
    // Shows that the noted calls really produced a good signature. This call uses the normal PATH,
    // so its own arguments are not noted.
    EXPECT_EQ(runCommand("osslsigncode verify -CAfile " + shellQuote((ours / "ca.pem").string()) +
                         " -in " + shellQuote(copy.string()) + " >/dev/null"),
              0)
        << pkcs12;
  }
  const std::string arguments = readFile(work / "arguments");
  // Proves that the wrapper was called and a password handed over through a file; with an empty
  // record the next check would pass for no reason.
  EXPECT_NE(arguments.find("-readpass"), std::string::npos) << arguments;
  EXPECT_EQ(arguments.find(password), std::string::npos) << arguments;
}

TEST_F(Publisher, AnEncryptedKeyIsWrittenAndReadOnlyWithItsPassphrase) {
  // The file ends in a line feed, yet openssl opens the key below without one: the line end is not
  // part of the passphrase.
  writeFile(work / "passphrase", "correct horse battery\n");
  ASSERT_EQ(publish("keygen " + q(privateKey) + " " + q(publicKey) + " --passphrase-file " +
                    q(work / "passphrase"))
                .exitCode,
            0);
  // An AES-256 encrypted PKCS #8 key that openssl opens with the passphrase.
  EXPECT_NE(readFile(privateKey).find("BEGIN ENCRYPTED PRIVATE KEY"), std::string::npos);
  // The parsed structure names the cipher, which the PEM heading does not tell.
  EXPECT_NE(commandOutput("openssl asn1parse -in " + hq(privateKey)).find("aes-256-cbc"),
            std::string::npos);
  EXPECT_EQ(runCommand("openssl pkey -in " + hq(privateKey) +
                       " -passin pass:'correct horse battery' -noout"),
            0);
  writeFile(work / "game" / "data.pak", "data");
  // `environment` is an assignment for `env`, or empty for none; an empty `mentioned` means that
  // the release must succeed.
  struct Case {
    const char* name;
    std::string environment;
    std::string mentioned;
  };
  const std::vector<Case> cases = {
      {"no passphrase", "", "is encrypted"},
      {"the wrong passphrase", "SOLVANE_KEY_PASSPHRASE=wrong", "does not open"},
      {"an empty passphrase file", "SOLVANE_KEY_PASSPHRASE_FILE=/dev/null", "no passphrase"},
      {"the passphrase", "SOLVANE_KEY_PASSPHRASE='correct horse battery'", ""},
      {"the passphrase file", "SOLVANE_KEY_PASSPHRASE_FILE=" + hq(work / "passphrase"), ""},
  };
  int version = 0;
  for (const Case& c : cases) {
    // Both variables are cleared first, so a passphrase set in the tester's own environment cannot
    // reach the case that has none. The count gives the cases versions 1.0.1 to 1.0.5, as they
    // share one output folder.
    const std::string command =
        "env -u SOLVANE_KEY_PASSPHRASE -u SOLVANE_KEY_PASSPHRASE_FILE " + c.environment + " " +
        hq(builtProgram("tools/publisher/solvane-publish")) + " release --game " +
        hq(work / "game") + " --version 1.0." + std::to_string(++version) + " --key " +
        hq(privateKey) + " --out " + hq(site);
    // Both output streams go into one file, so the expected message is found whichever it was
    // written to.
    const int code = runCommand(command + " > " + hq(work / "out") + " 2>&1");
    const std::string out = readFile(work / "out");
    // Success is demanded exactly when no message is expected, so a wrong passphrase that opened
    // the key would fail here.
    EXPECT_EQ(code == 0, c.mentioned.empty()) << c.name << ": " << out;
    if (!c.mentioned.empty()) {
      EXPECT_NE(out.find(c.mentioned), std::string::npos) << c.name << ": " << out;
    }
  }
}

}  // namespace
}  // namespace solvane::test
