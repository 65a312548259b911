// Unpacking an archive that was downloaded into a file below the game folder:
// the gzip reader gets a descriptor of its own on the same open file.

#include <zlib.h>

#include <gtest/gtest.h>

#include <string>

#include "net/digests.h"
#include "platform/contained_files.h"
#include "support/test_support.h"
#include "support/windows_fixture_win.h"

namespace solvane {
namespace {

using solvane::test::readFile;
using solvane::test::TempDir;
using solvane::test::writeFile;

std::string gzipOf(const TempDir& dir, const std::string& content) {
  const std::wstring path = dir.wide() + L"\\made \u00e4.gz";
  gzFile out = gzopen_w(path.c_str(), "wb");
  EXPECT_NE(out, nullptr);
  EXPECT_EQ(gzwrite(out, content.data(), static_cast<unsigned>(content.size())),
            static_cast<int>(content.size()));
  EXPECT_EQ(gzclose(out), Z_OK);
  return readFile(dir / L"made \u00e4.gz");
}

bool unpack(const TempDir& game, const std::string& archive, std::uint64_t limit) {
  writeFile(game / "data" / "file.pak.gz", archive);
  const platform::ReadableFile source =
      platform::openForReadingBelow(test::heldFolder(game.path()), L"data/file.pak.gz");
  platform::FilePtr destination =
      platform::createFileBelow(test::heldFolder(game.path()), L"data/file.pak.part");
  EXPECT_TRUE(source.file && destination);
  if (!source.file || !destination) return false;
  // The source has been read from before, as the digest check does.
  std::fgetc(source.file.get());
  return gunzipFile(source.file.get(), destination.get(), limit).empty();
}

TEST(WindowsGzip, UnpacksFromAnOpenFileAndTellsACutArchive) {
  TempDir game;
  std::string content;
  for (int i = 0; i < 20000; ++i) content += "line " + std::to_string(i) + "\r\n";
  const std::string archive = gzipOf(game, content);

  EXPECT_TRUE(unpack(game, archive, content.size()));
  EXPECT_EQ(readFile(game / "data" / "file.pak.part"), content);
  EXPECT_FALSE(unpack(game, archive.substr(0, archive.size() / 2), content.size()));
  EXPECT_FALSE(unpack(game, archive, content.size() - 1)) << "longer than listed";
}

}  // namespace
}  // namespace solvane
