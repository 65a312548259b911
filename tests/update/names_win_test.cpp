// Names as this system compares them: one file for every spelling that the
// launcher's key for a path makes equal, and a scan that does not take a
// listed file for the leftover of another that differs in letter case only.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/relative_path.h"
#include "platform/text_conversion.h"
#include "support/test_support.h"
#include "support/windows_fixture_win.h"
#include "update/checksum_list.h"
#include "update/installation_scan.h"

namespace solvane {
namespace {

namespace fs = std::filesystem;

TEST(WindowsNames, TheSameFileKeyAgreesWithWhatTheFileSystemTakesForOneName) {
  struct Case {
    const char* a;
    const char* b;
  };
  const Case cases[] = {
      {"Big.pak", "bIG.PAK"},
      {"\xc3\x9c.pak", "\xc3\xbc.pak"},                                          // U with diaeresis
      {"\xd0\xa4\xd0\xb0\xd0\xb9\xd0\xbb", "\xd1\x84\xd0\x90\xd0\x99\xd0\x9b"},  // Cyrillic
      {"\xce\xa3.dat", "\xcf\x83.dat"},                                          // Greek sigma
      {"\xc4\x80", "\xc4\x81"},                                                  // Latin Extended-A
      {"stra\xc3\x9f"
       "e",
       "STRASSE"},
      {"\xf0\x90\x90\xa8", "\xf0\x90\x90\x80"},  // outside the basic plane
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    test::writeFile(dir / toWide(c.a), "first");
    const bool oneFile = fs::exists(dir / toWide(c.b));
    EXPECT_EQ(sameFileKey(c.a) == sameFileKey(c.b), oneFile) << c.a << " / " << c.b;
  }
}

TEST(WindowsNames, TheScanKeepsAListedFileThatALeftoverNameMatchesInAnotherCase) {
  test::TempDir game;
  // CRC-32 of "123456789" is CBF43926.
  test::writeFile(game / "data" / "Big.pak", "123456789");
  test::writeFile(game / "data" / "big.pak.gz", "123456789");
  std::vector<ChecksumEntry> entries = {
      {.path = "data/Big.pak",
       .size = 9,
       .downloadSize = 100,
       .crc32 = 0xCBF43926,
       .crc32Known = true},
      {.path = "data/big.pak.gz",
       .size = 9,
       .downloadSize = 100,
       .crc32 = 0xCBF43926,
       .crc32Known = true},
  };
  UpdateTask task;
  const ScanResult result = scanInstallation(task, test::heldFolder(game.path()), entries);
  EXPECT_EQ(result.staleCount, 0);
  EXPECT_EQ(test::readFile(game / "data" / "big.pak.gz"), "123456789");
}

}  // namespace
}  // namespace solvane
