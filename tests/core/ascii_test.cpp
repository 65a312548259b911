#include "core/ascii.h"

#include <gtest/gtest.h>

namespace solvane {
namespace {

TEST(Ascii, TrimsOnlyTheBlanksAskedFor) {
  EXPECT_EQ(trimmedOf(" \t a b \t "), "a b");
  EXPECT_EQ(trimmedOf(" \t"), "");
  EXPECT_EQ(trimmedOf(""), "");
  // Line ends stay unless they are asked for.
  EXPECT_EQ(trimmedOf("\r\n a \r\n"), "\r\n a \r\n");
  EXPECT_EQ(trimmedOf("\r\n a \r\n", kAnyBlanks), "a");
  EXPECT_EQ(trimmedOf(" \t\r\n", kAnyBlanks), "");
}

TEST(Ascii, ChangesTheCaseOfAsciiLettersOnly) {
  EXPECT_EQ(upperAscii("crc a1b2 \xc3\xa9z"), "CRC A1B2 \xc3\xa9Z");
  EXPECT_EQ(lowerAscii('Q'), 'q');
  EXPECT_EQ(lowerAscii('@'), '@');  // just before 'A'
  EXPECT_EQ(lowerAscii('['), '[');  // just after 'Z'
  EXPECT_TRUE(equalIgnoringAsciiCase("Config", "cONFIG"));
  EXPECT_FALSE(equalIgnoringAsciiCase("Config", "Configs"));
  EXPECT_FALSE(equalIgnoringAsciiCase("\xc3\x89", "\xc3\xa9"));  // É and é are other bytes
  EXPECT_FALSE(equalIgnoringAsciiCase("a@", "a`"));
}

}  // namespace
}  // namespace solvane
