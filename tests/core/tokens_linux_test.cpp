// The Linux conversion's own choice for malformed UTF-8: one replacement
// character for each malformed sequence.

#include <gtest/gtest.h>

#include "platform/text_conversion.h"

namespace solvane {
namespace {

TEST(TextConversion, OverlongAndSurrogateSequencesBecomeOneReplacementCharacterEach) {
  EXPECT_EQ(toWide("\xc0\xaf"), L"\uFFFD");      // overlong '/'
  EXPECT_EQ(toWide("\xed\xa0\x80"), L"\uFFFD");  // encoded surrogate
}

}  // namespace
}  // namespace solvane
