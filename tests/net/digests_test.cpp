#include "net/digests.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/test_support.h"

namespace solvane {
namespace {

using test::commandOutput;
using test::readFile;
using test::runCommand;
using test::shellQuote;
using test::TempDir;
using test::writeFile;

std::wstring wide(const std::filesystem::path& path) { return path.wstring(); }

// Content longer than one 65536-byte piece that does not repeat in it.
std::string largeContent() {
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) text += std::to_string(i * 7919) + ",";
  return text;
}

// A real archive made by the gzip command.
std::string gzipped(const TempDir& work, const std::string& name, std::string_view content) {
  writeFile(work / name, content);
  return commandOutput("gzip -c -n " + shellQuote((work / name).string()));
}

TEST(Sha256FileHex, GivesLowercaseHexOfTheWholeFile) {
  const TempDir dir;
  struct Case {
    std::string content;
    std::string expected;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    writeFile(dir / "file", c.content);
    EXPECT_EQ(sha256FileHex(wide(dir / "file")), c.expected) << c.content.size() << " bytes";
  }
  EXPECT_EQ(sha256FileHex(wide(dir / "missing")), "");
  EXPECT_EQ(sha256FileHex(dir.wide()), "");  // a folder is not a file
}

TEST(Crc32FileHex, GivesEightUppercaseDigitsWithLeadingZeros) {
  const TempDir dir;
  struct Case {
    std::string content;
    std::string expected;
  };
  const Case cases[] = {
      {"", "00000000"},
      {"123456789", "CBF43926"},
      {"solvane-128", "00ADF5A9"},
      {std::string(1000000, 'a'), "DC25BFBC"},
  };
  for (const auto& c : cases) {
    writeFile(dir / "file", c.content);
    const platform::FilePtr file = platform::openFile(wide(dir / "file"), "rb");
    ASSERT_TRUE(file);
    EXPECT_EQ(crc32FileHex(file.get()), c.expected) << c.content.substr(0, 20);
  }
}

TEST(GunzipFile, UnpacksCompleteArchivesAndRejectsDamagedOnes) {
  const TempDir dir;
  const std::string large = largeContent();
  const std::string single = gzipped(dir, "single", large);
  const std::string second = gzipped(dir, "second", "second member\n");
  std::string badTrailer = single;
  badTrailer[badTrailer.size() - 8] ^= 0x01;  // first byte of the CRC-32 field
  struct Case {
    std::string name;
    std::string source;
    bool expected;
    std::string unpacked;  // checked when expected is true
  };
  const Case cases[] = {
      {"one member", single, true, large},
      {"two members", single + second, true, large + "second member\n"},
      {"not gzip", "plain text, not an archive\n", true, "plain text, not an archive\n"},
      {"empty file", "", true, ""},
      {"cut inside the data", single.substr(0, single.size() / 2), false, ""},
      {"cut inside the trailer", single.substr(0, single.size() - 3), false, ""},
      {"trailer CRC does not match", badTrailer, false, ""},
  };
  for (const auto& c : cases) {
    writeFile(dir / "source.gz", c.source);
    writeFile(dir / "out" / "target", "previous content that must go");
    EXPECT_EQ(gunzipFile(wide(dir / "source.gz"), wide(dir / "out" / "target")), c.expected)
        << c.name;
    if (c.expected) {
      EXPECT_EQ(readFile(dir / "out" / "target"), c.unpacked) << c.name;
    }
  }
}

TEST(GunzipFile, FailsWhenTheDestinationCannotBeCreatedAndLeavesTheSourceAlone) {
  const TempDir dir;
  const std::string archive = gzipped(dir, "content", "content\n");
  writeFile(dir / "source.gz", archive);
  std::filesystem::create_directory(dir / "a folder");
  const std::filesystem::path destinations[] = {dir / "missing" / "target", dir / "a folder"};
  for (const auto& destination : destinations) {
    EXPECT_FALSE(gunzipFile(wide(dir / "source.gz"), wide(destination))) << destination;
    EXPECT_EQ(readFile(dir / "source.gz"), archive);
  }
  EXPECT_FALSE(gunzipFile(wide(dir / "missing.gz"), wide(dir / "target")));
}

}  // namespace
}  // namespace solvane
