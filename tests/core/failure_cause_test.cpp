/*
 * Runs describeCause over causes filled in by hand and compares the whole line, which fixes the
 * order and punctuation of its parts.
 */
#include "core/failure_cause.h"

#include <gtest/gtest.h>

namespace solvane {
namespace {

TEST(DescribeCause, OneLineWithThePhraseTheTargetAndWhatIsKnown) {
  struct Case {
    FailureCause cause;
    std::string expected;
  };
  // The 404 directly follows its phrase, while the 200 beside a transfer error goes into the
  // brackets, parted from it by a semicolon. In the last row CR and LF are each replaced, so two
  // spaces stand between the words.
  const Case cases[] = {
      {{}, ""},
      {{.what = "HTTP status", .target = "https://h/patch/1/files/a.gz", .httpStatus = 404},
       "HTTP status 404: https://h/patch/1/files/a.gz"},
      {{.what = "transfer failed",
        .target = "https://h/doc",
        .httpStatus = 200,
        .transferError = "transfer closed with 10 bytes remaining"},
       "transfer failed: https://h/doc (HTTP status 200; transfer closed with 10 bytes "
       "remaining)"},
      {{.what = "digest mismatch", .target = "/g/x.gz", .detail = "expected ab, got cd"},
       "digest mismatch: /g/x.gz (expected ab, got cd)"},
      {{.what = "write", .target = "/g/x.gz", .systemError = 28, .systemMessage = "Disk full"},
       "write: /g/x.gz (error 28: Disk full)"},
      // A library's multi-line text or a TAB in a path stays on one log field.
      {{.what = "TLS failed", .target = "https://h/a\tb", .transferError = "first\r\nsecond"},
       "TLS failed: https://h/a b (first  second)"},
  };
  for (const Case& c : cases) EXPECT_EQ(describeCause(c.cause), c.expected);
}

}  // namespace
}  // namespace solvane
