// UTF-8 and UTF-16 through the system's own conversion: a character beyond
// U+FFFF is a surrogate pair in a wide string here.

#include <gtest/gtest.h>

#include <string>

#include "platform/text_conversion.h"

namespace solvane {
namespace {

TEST(WindowsTextConversion, CharactersBeyondTheBasicPlaneTravelAsSurrogatePairs) {
  struct Case {
    const char* utf8;
    std::wstring wide;
  };
  const Case cases[] = {
      {"\xf0\x9f\x8e\xae", {wchar_t(0xD83C), wchar_t(0xDFAE)}},  // U+1F3AE
      {"\xf0\x90\x80\x80", {wchar_t(0xD800), wchar_t(0xDC00)}},  // U+10000, the first
      {"\xf4\x8f\xbf\xbf", {wchar_t(0xDBFF), wchar_t(0xDFFF)}},  // U+10FFFF, the last
      {"Tr\xc3\xb2 ch\xc6\xa1i \xf0\x9f\x8e\xae.exe",
       std::wstring(L"Tr\u00f2 ch\u01a1i ") + wchar_t(0xD83C) + wchar_t(0xDFAE) + L".exe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toWide(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(toUtf8(c.wide), c.utf8) << c.utf8;
  }
}

TEST(WindowsTextConversion, FollowsTheSystemRulesForZerosAndBrokenInput) {
  // toWide converts up to the first NUL; toUtf8 exactly the given length.
  EXPECT_EQ(toWide(std::string("ab\0cd", 5)), L"ab");
  EXPECT_EQ(toWide(std::string("\0ab", 3)), L"");
  EXPECT_EQ(toUtf8(std::wstring(L"ab\0cd", 5)), std::string("ab\0cd", 5));
  EXPECT_EQ(toWide(""), L"");
  EXPECT_EQ(toUtf8(L""), "");

  // Broken UTF-8 gives U+FFFD, the text around it stays; how many U+FFFD a
  // broken sequence yields is the system's affair, but never a separator or
  // half a surrogate pair.
  struct Broken {
    const char* utf8;
    std::wstring before;
    std::wstring after;
  };
  const Broken broken[] = {
      {"a\xff"
       "b",
       L"a", L"b"},  // never a UTF-8 byte
      {"a\x80"
       "b",
       L"a", L"b"},              // a continuation alone
      {"a\xe2\x82", L"a", L""},  // cut at the end
      {"a\xf0\x9f\x98"
       "b",
       L"a", L"b"},  // cut before the next character
      {"a\xc0\xaf"
       "b",
       L"a", L"b"},  // overlong '/'
      {"a\xe0\x80\xaf"
       "b",
       L"a", L"b"},  // overlong '/' in three bytes
      {"a\xed\xa0\x80"
       "b",
       L"a", L"b"},  // an encoded surrogate
      {"a\xf4\x90\x80\x80"
       "b",
       L"a", L"b"},  // beyond U+10FFFF
  };
  for (const Broken& c : broken) {
    const std::wstring wide = toWide(c.utf8);
    ASSERT_GE(wide.size(), c.before.size() + c.after.size() + 1) << c.utf8;
    EXPECT_TRUE(wide.starts_with(c.before)) << c.utf8;
    EXPECT_TRUE(wide.ends_with(c.after)) << c.utf8;
    const std::wstring middle =
        wide.substr(c.before.size(), wide.size() - c.before.size() - c.after.size());
    EXPECT_EQ(middle.find_first_not_of(wchar_t(0xFFFD)), std::wstring::npos) << c.utf8;
  }

  // A lone or reversed surrogate has no UTF-8 form: U+FFFD (EF BF BD) each.
  EXPECT_EQ(toUtf8(std::wstring{L'a', wchar_t(0xD800), L'b'}),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(toUtf8(std::wstring{wchar_t(0xDC00)}), "\xef\xbf\xbd");
  EXPECT_EQ(toUtf8(std::wstring{wchar_t(0xDFAE), wchar_t(0xD83C)}), "\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
}  // namespace solvane
