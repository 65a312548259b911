/*
 * Checks on Windows that localFailure writes a path of mixed separators with backslashes only and
 * carries the error code and message, which describeCause then joins. The message differs with the
 * system's language, so the expected line is built from the cause's own text.
 */
#include "core/failure_cause.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace solvane {
namespace {

TEST(LocalFailure, NamesThePathAsTheSystemWritesItAndTheSystemsText) {
  const FailureCause cause =
      localFailure(kCauseCreateFolder, L"C:/game\\data/maps", ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(cause.target, "C:\\game\\data\\maps");
  EXPECT_EQ(cause.systemError, static_cast<int>(ERROR_PATH_NOT_FOUND));
  EXPECT_TRUE(cause.local);
  // The system's own one-line text for the code, in whatever words it has.
  EXPECT_FALSE(cause.systemMessage.empty());
  EXPECT_EQ(cause.systemMessage.find_first_of("\r\n"), std::string::npos) << cause.systemMessage;
  EXPECT_EQ(describeCause(cause), "create folder: C:\\game\\data\\maps (error " +
                                      std::to_string(ERROR_PATH_NOT_FOUND) + ": " +
                                      cause.systemMessage + ")");
}

}  // namespace
}  // namespace solvane
