/*
 * Seals and signs sample documents with a development private key, then checks that the public
 * side recovers and verifies them and refuses altered, cut or foreign data. A sealed body is
 * base64 text of RSA blocks, one for each piece of the document, while a signature is raw bytes
 * over the plain document. The private key file comes from the environment and must be the
 * counterpart of the built-in public key, or the round trips fail.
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

TEST(BuiltinPublicKey, IsTheBuildsPublicKeyFile) {
  const std::string pem = builtinPublicKeyPem();
  EXPECT_EQ(pem, readFile(requiredEnv("SOLVANE_DEV_PUBLIC_KEY")));
  EXPECT_EQ(pem.size(), 451u);
}

TEST(DecodeBase64, DecodesOneLineAndRejectsBrokenText) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Text that cannot be decoded gives the same empty string as empty input. A line break at the
  // end is accepted, one inside the text is not. The binary case passes its length because a plain
  // literal would end at the leading zero byte.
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
  // Must stay declared below privateKey_, which its initialiser reads.
  const std::size_t k_ = test::rsaModulusBytes(privateKey_);
};

TEST_F(SignedDocumentTest, OpensBlocksOfFullAndShorterPiecesInOrder) {
  struct Case {
    std::string name;
    std::size_t length;
    std::vector<std::size_t> pieces;
  };
  // A full piece is k_ - 11 bytes and fills a block of k_. In the second case the listed pieces
  // take 2 * (k_ - 11) + 17 bytes and leave 23 for the tail, so a short block in the middle must
  // not end the document.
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
  // Without this proof that the untouched pair is accepted, the refusals below could pass merely
  // because nothing opens at all.
  ASSERT_EQ(recoverDocument(sealed), document);
  ASSERT_TRUE(verifyDocument(document, signature));

  std::string changedCharacter = sealed;
  // The swap always changes the character and stays within the base64 alphabet, so the refusal has
  // to come from the damaged block and not from the decoder.
  changedCharacter[sealed.size() / 2] = changedCharacter[sealed.size() / 2] == 'A' ? 'B' : 'A';
  const std::string decoded = decodeBase64(sealed);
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
  // A bad block empties the whole result; the caller never gets the part that still opened.
  for (const auto& c : badBodies) EXPECT_EQ(recoverDocument(c.body), "") << c.name;

  std::string changedDocument = document;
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

TEST_F(SignedDocumentTest, EmptyDocumentWithSignatureOverNothingVerifies) {
  // An empty document is not refused as such, the signature decides. Since a failed recovery is
  // also an empty string, a true result here does not show that anything was recovered.
  EXPECT_TRUE(verifyDocument("", signDocument("", privateKey_)));
  EXPECT_FALSE(verifyDocument("", signDocument("x", privateKey_)));
}

TEST(SignedDocumentWithKey, UsesTheGivenKeyOfAnySize) {
  const test::TempDir keys;
  const test::KeyPairFiles pair = test::makeRsaKeyPair(keys.path(), 1024);
  const std::string publicPem = readFile(pair.publicKey);
  // With a 1024-bit key a full piece is 128 - 11 = 117 bytes, so 300 bytes split into 117, 117 and
  // 66. The block size has to follow the given key.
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
  EXPECT_FALSE(verifyDocumentWithKey(document, signature, readFile(pair.privateKey)));
}

}  // namespace
}  // namespace solvane
