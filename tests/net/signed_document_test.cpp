/*
 * Checks that text sealed block by block with a private RSA key opens under the matching public
 * key, and that a separate signature over the plain text verifies, both with the built-in keys and
 * with a key handed in. The helpers seal and sign with key files that come from the environment or
 * are made on the spot, and opening must give back exactly the original text. A failed opening
 * shows as an empty string and a failed verification as false, so the tampering tests first prove
 * that the untouched input is accepted.
 */
#include "net/signed_document.h"

#include <gtest/gtest.h>

#include "support/document_sealing.h"
#include "support/test_support.h"

namespace solvane {
namespace {

using test::readFile;
using test::requiredEnv;
using test::sealDocument;
using test::signDocument;

// A document of `length` bytes that is not periodic in the block size.
std::string sampleDocument(std::size_t length) {
  std::string text;
  for (std::size_t i = 0; text.size() < length; ++i) text += "line " + std::to_string(i) + "\r\n";
  text.resize(length);
  return text;
}

// The development build carries two keys, as a launcher in the middle of a
// key rotation does.
TEST(BuiltinPublicKey, IsTheBuildsKeySetAndItsRecordNamesEveryKey) {
  const std::string pem = builtinPublicKeyPem();
  EXPECT_EQ(pem, readFile(requiredEnv("SOLVANE_DEV_PUBLIC_KEY")));
  // The comparison above would also hold if both sides were empty or cut short alike; the fixed
  // size rules that out.
  EXPECT_EQ(pem.size(), 451u);
  const PublicKeySet keys = builtinPublicKeys();
  ASSERT_EQ(keys.size(), 2u);
  // The set keeps each key's text byte for byte and in file order, so joining the two gives the
  // key file again.
  EXPECT_EQ(keys[0] + keys[1], readFile(requiredEnv("SOLVANE_BUILTIN_KEYS")));
  EXPECT_EQ(keys[1], readFile(requiredEnv("SOLVANE_DEV_NEXT_PUBLIC_KEY")));

  // The fingerprint is the SHA-256 of the DER form, as the openssl command makes it.
  const std::string der =
      test::commandOutput("openssl pkey -pubin -in " +
                          test::shellQuote(test::hostPath(requiredEnv("SOLVANE_DEV_PUBLIC_KEY"))) +
                          " -outform DER | sha256sum");
  const std::string first = publicKeyFingerprint(keys[0]);
  // sha256sum prints 64 hex digits and then a file name; only the digits are compared.
  EXPECT_EQ(first, der.substr(0, 64));
  EXPECT_EQ(builtinKeySetRecord(),
            std::string(kKeySetRecordPrefix) + first + "," + publicKeyFingerprint(keys[1]) + ";");
  EXPECT_EQ(publicKeyFingerprint("not a key"), "");
}

TEST(BuiltinPublicKey, ADocumentOfEitherKeyOpensAndVerifies) {
  const PublicKeySet keys = builtinPublicKeys();
  // The first private key belongs to keys[0] and the second to keys[1], so the index picked below
  // is that of the key that must not fit.
  for (const char* privateKey : {"SOLVANE_DEV_PRIVATE_KEY", "SOLVANE_DEV_NEXT_PRIVATE_KEY"}) {
    const std::string key = requiredEnv(privateKey);
    const std::string document = sampleDocument(700);
    const std::string sealed = sealDocument(document, key);
    EXPECT_EQ(recoverDocument(sealed), document) << privateKey;
    EXPECT_TRUE(verifyDocument(document, signDocument(document, key))) << privateKey;
    // Under one key only, the other key's documents do not open.
    const PublicKeySet other = {keys[std::string(privateKey) == "SOLVANE_DEV_PRIVATE_KEY" ? 1 : 0]};
    EXPECT_EQ(recoverDocumentWithKeys(sealed, other), "") << privateKey;
    EXPECT_FALSE(verifyDocumentWithKeys(document, signDocument(document, key), other))
        << privateKey;
  }
  // An empty key set opens nothing; there is no falling back to the built-in keys.
  EXPECT_EQ(recoverDocumentWithKeys(sealDocument("x", requiredEnv("SOLVANE_DEV_PRIVATE_KEY")), {}),
            "");
}

TEST(DecodeBase64, DecodesOneLineAndRejectsBrokenText) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // One line ending after the text is accepted, but a break inside it refuses the whole text. The
  // empty result stands both for empty input and for broken input. In "AAEC/w==" the first four
  // characters give 00 01 02 and "/w==" gives ff; the expected string needs its explicit length
  // because it begins with a zero byte.
  const Case cases[] = {
      {"", ""},
      {"aGVsbG8=", "hello"},
      {"aGVsbG8=\n", "hello"},
      {"aGVsbG8=\r\n", "hello"},
      {"AAEC/w==", std::string("\x00\x01\x02\xff", 4)},
      {"aGVs\nbG8=", ""},
      {"!!!!", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeBase64(c.text), c.expected) << c.text;
}

class SignedDocumentTest : public ::testing::Test {
 protected:
  const std::string privateKey_ = requiredEnv("SOLVANE_DEV_PRIVATE_KEY");
  // Initialised after privateKey_, which it reads, so the two must keep this order. Each sealed
  // block is this long, and PKCS #1 v1.5 padding takes at least 11 bytes of it, which leaves k_ -
  // 11 for text.
  const std::size_t k_ = test::rsaModulusBytes(privateKey_);
};

TEST_F(SignedDocumentTest, OpensBlocksOfFullAndShorterPiecesInOrder) {
  struct Case {
    std::string name;
    std::size_t length;
    std::vector<std::size_t> pieces;
  };
  // A short piece may stand in the middle, so the opener has to take each piece's length from its
  // padding and not assume full blocks. In the second case the pieces are full, 17 and full, which
  // leaves 40 - 17 = 23 bytes for the tail.
  const Case cases[] = {
      {"three full pieces", 3 * (k_ - 11), {k_ - 11}},
      {"full, short, full, tail", 2 * (k_ - 11) + 40, {k_ - 11, 17, k_ - 11}},
      {"one byte", 1, {}},
      {"one-byte pieces", 5, {1}},
  };
  for (const auto& c : cases) {
    const std::string document = sampleDocument(c.length);
    const std::string sealed = sealDocument(document, privateKey_, c.pieces);
    EXPECT_EQ(recoverDocument(sealed), document) << c.name;
    EXPECT_TRUE(verifyDocument(document, signDocument(document, privateKey_))) << c.name;
  }
  // Three full pieces decode to exactly three blocks.
  EXPECT_EQ(decodeBase64(sealDocument(sampleDocument(3 * (k_ - 11)), privateKey_)).size(), 3 * k_);
}

TEST_F(SignedDocumentTest, RejectsTamperedWrongAndMisplacedData) {
  const test::TempDir keys;
  const test::KeyPairFiles other = test::makeRsaKeyPair(keys.path());
  const std::string document = sampleDocument(600);
  const std::string sealed = sealDocument(document, privateKey_);
  const std::string signature = signDocument(document, privateKey_);
  ASSERT_EQ(recoverDocument(sealed), document);
  ASSERT_TRUE(verifyDocument(document, signature));

  std::string changedCharacter = sealed;
  // The replacement is itself a base64 character and differs from the old one, so the text still
  // decodes and the refusal has to come from the damaged block.
  changedCharacter[sealed.size() / 2] = changedCharacter[sealed.size() / 2] == 'A' ? 'B' : 'A';
  const std::string decoded = decodeBase64(sealed);
  // Encoded anew after the cut, so the base64 is valid and only the length, no longer a multiple
  // of k_, is wrong.
  const std::string lastBlockShort = test::base64Line(decoded.substr(0, decoded.size() - 10));
  const struct {
    std::string name;
    std::string body;
  } badBodies[] = {
      {"one base64 character changed", changedCharacter},
      {"sealed with another key", sealDocument(document, other.privateKey)},
      {"last block cut short", lastBlockShort},
      {"empty body", ""},
      {"not base64", "%%%%\n"},
  };
  for (const auto& c : badBodies) EXPECT_EQ(recoverDocument(c.body), "") << c.name;

  std::string changedDocument = document;
  // The XOR flips a single bit, so the byte is certain to change whatever it held.
  changedDocument[100] ^= 0x01;
  std::string changedSignature = signature;
  changedSignature[7] ^= 0x40;
  const struct {
    std::string name;
    std::string document;
    std::string signature;
  } badSignatures[] = {
      {"signature over the base64 body", document, signDocument(sealed, privateKey_)},
      {"base64-encoded signature", document, test::base64Line(signature)},
      {"empty signature", document, ""},
      {"signed with another key", document, signDocument(document, other.privateKey)},
      {"one document byte changed", changedDocument, signature},
      {"one signature byte changed", document, changedSignature},
      {"signature cut short", document, signature.substr(0, signature.size() - 1)},
  };
  for (const auto& c : badSignatures) {
    EXPECT_FALSE(verifyDocument(c.document, c.signature)) << c.name;
  }
}

// A body of several hundred blocks is opened by several threads, each a run
// of blocks: it opens to the whole document in order, and a single changed
// block in any thread's run refuses all of it.
TEST_F(SignedDocumentTest, ALargeBodyOpensWholeAndRefusesAnyChangedBlock) {
  constexpr std::size_t kBlocks = 600;
  // 599 full pieces and a tail of 33 bytes make the 600 blocks.
  const std::string document = sampleDocument((kBlocks - 1) * (k_ - 11) + 33);
  const std::string sealed = sealDocument(document, privateKey_);
  ASSERT_EQ(recoverDocument(sealed), document);
  const std::string decoded = decodeBase64(sealed);
  ASSERT_EQ(decoded.size(), kBlocks * k_);
  // Blocks 0, 300, 598 and 599: the first, one in the middle, the last full one and the short
  // tail.
  for (const std::size_t block : {std::size_t{0}, kBlocks / 2, kBlocks - 2, kBlocks - 1}) {
    std::string changed = decoded;
    changed[block * k_ + k_ / 2] ^= 0x10;
    EXPECT_EQ(recoverDocument(test::base64Line(changed)), "") << "block " << block;
  }
}

TEST_F(SignedDocumentTest, EmptyDocumentWithSignatureOverNothingVerifies) {
  // Verification returns a bool, so an empty document can be told from a failure here, which the
  // empty string from recoverDocument cannot do.
  EXPECT_TRUE(verifyDocument("", signDocument("", privateKey_)));
  EXPECT_FALSE(verifyDocument("", signDocument("x", privateKey_)));
}

TEST(SignedDocumentWithKey, UsesTheGivenKeyOfAnySize) {
  const test::TempDir keys;
  const test::KeyPairFiles pair = test::makeRsaKeyPair(keys.path(), 1024);
  const std::string publicPem = readFile(pair.publicKey);
  // A 1024-bit key leaves 128 - 11 = 117 bytes a block, so 300 bytes split into 117, 117 and 66.
  const std::string document = sampleDocument(300);  // three blocks of 128 bytes
  const std::string sealed = sealDocument(document, pair.privateKey);
  const std::string signature = signDocument(document, pair.privateKey);

  EXPECT_EQ(recoverDocumentWithKey(sealed, publicPem), document);
  EXPECT_TRUE(verifyDocumentWithKey(document, signature, publicPem));
  // The built-in key does not accept the other pair's work.
  EXPECT_EQ(recoverDocument(sealed), "");
  EXPECT_FALSE(verifyDocument(document, signature));
  // A key text that is not an RSA public key opens nothing.
  EXPECT_EQ(recoverDocumentWithKey(sealed, "not a key"), "");
  // The private key's file is a real key text of the same pair, yet it does not pass as a public
  // key.
  EXPECT_FALSE(verifyDocumentWithKey(document, signature, readFile(pair.privateKey)));
}

}  // namespace
}  // namespace solvane
