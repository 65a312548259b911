/*
 * Checks token splitting, the lenient number readers and the UTF-8 to wide conversion on edge
 * inputs. The number readers report no errors: unreadable or out-of-range text gives 0, which a
 * caller cannot tell from a written 0.
 */
#include "core/tokens.h"

#include <gtest/gtest.h>

#include "platform/text_conversion.h"

namespace solvane {
namespace {

// Each character of `delimiters` splits by itself, so "a.b;c" with ".;" gives three tokens. Empty
// fields vanish, so a token's index is not its column when a field is blank.
TEST(SplitTokens, YieldsOnlyNonEmptyRunsInOrder) {
  struct Case {
    std::string text;
    std::string delimiters;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"", "\t", {}},
      {"\t\t\t", "\t", {}},
      {"a", "\t", {"a"}},
      {"\ta\t\tb\t", "\t", {"a", "b"}},
      {"path with spaces\t1\t2", "\t", {"path with spaces", "1", "2"}},
      {"a.b;c", ".;", {"a", "b", "c"}},
      {"a\r", "\t", {"a\r"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitTokens(c.text, c.delimiters), c.expected) << c.text;
}

TEST(ParseIntOrZero, ReadsLikeTheStandardConversion) {
  struct Case {
    std::string text;
    std::int32_t expected;
  };
  // Out-of-range values give 0 and are not clamped: 2147483647 is kept, 2147483648 is not.
  const Case cases[] = {
      {"", 0},
      {"abc", 0},
      {"42", 42},
      {"  \t\n42", 42},
      {"123x", 123},
      {"-17", -17},
      {"+5", 5},
      {"- 5", 0},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", 0},
      {"-2147483649", 0},
      {"99999999999999999999999", 0},
      {"0007", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(parseIntOrZero(c.text), c.expected) << c.text;
}

// Reading stops at the first non-digit, so "0x74" is 0 and a trailing "\r" does no harm.
TEST(ParseSizeOrZero, ReadsSixtyFourBitCountsAndGivesZeroForNegativeOrUnreadable) {
  struct Case {
    std::string text;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"", 0},
      {"size", 0},
      {"2456", 2456},
      {" 2456\r", 2456},
      {"2147483648", 2147483648},
      {"4831838208", 4831838208},
      {"5368709120 bytes", 5368709120},
      {"9223372036854775807", 9223372036854775807},
      {"9223372036854775808", 0},
      {"-1", 0},
      {"-4831838208", 0},
      {"0x74", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSizeOrZero(c.text), c.expected) << c.text;
}

TEST(TextConversion, RoundTripsAndStopsAtTheFirstNul) {
  const std::string utf8 = "Tr\xc3\xa1i \xe6\x97\xa5\xf0\x9f\x8e\xae";
  const std::wstring wide = toWide(utf8);
  EXPECT_EQ(wide, L"Tr\u00e1i \u65e5\U0001F3AE");
  EXPECT_EQ(toUtf8(wide), utf8);
  // The explicit length keeps the NUL inside the string. Only toWide stops there; toUtf8 carries
  // all five characters.
  EXPECT_EQ(toWide(std::string("ab\0cd", 5)), L"ab");
  EXPECT_EQ(toUtf8(std::wstring(L"ab\0cd", 5)), std::string("ab\0cd", 5));
}

TEST(TextConversion, MalformedBytesBecomeReplacementCharacters) {
  // The literal is split because "\xffb" would be read as one longer hex escape.
  EXPECT_EQ(toWide("a\xff"
                   "b"),
            L"a\uFFFDb");
  EXPECT_EQ(toWide("\xc3"), L"\uFFFD");  // cut sequence
  // An overlong '/' never becomes a separator, an encoded surrogate never a
  // surrogate; how many replacement characters each becomes is the system's
  // choice (tokens_linux_test.cpp).
  for (const char* malformed : {"\xc0\xaf", "\xed\xa0\x80"}) {
    const std::wstring wide = toWide(malformed);
    // An empty result would pass the next check too, as find_first_not_of then also gives npos.
    EXPECT_FALSE(wide.empty()) << malformed;
    EXPECT_EQ(wide.find_first_not_of(L'\uFFFD'), std::wstring::npos) << malformed;
  }
}

}  // namespace
}  // namespace solvane
