/*
 * Checks on Linux that localFailure writes the backslashes of a wide path as slashes and pairs the
 * errno value with the system's text, and that describeCause joins them in one line.
 */
#include "core/failure_cause.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace solvane {
namespace {

TEST(LocalFailure, NamesThePathAsTheSystemWritesItAndTheSystemsText) {
  const FailureCause cause = localFailure(kCauseCreateFolder, L"/game\\data\\maps", ENOTDIR);
  EXPECT_EQ(cause.target, "/game/data/maps");
  EXPECT_EQ(cause.systemError, ENOTDIR);
  EXPECT_EQ(cause.systemMessage, "Not a directory");
  EXPECT_TRUE(cause.local);
  EXPECT_EQ(describeCause(cause), "create folder: /game/data/maps (error " +
                                      std::to_string(ENOTDIR) + ": Not a directory)");
}

}  // namespace
}  // namespace solvane
