// The status log's file is named by the environment; its name may hold
// characters the system's ANSI code page lacks.

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "ui/status_log.h"
#include "windows_fixture.h"

namespace solvane {
namespace {

TEST(WindowsStatusLog, TakesItsFileNameFromTheWideEnvironment) {
  wintest::TempFolder dir;
  // U+1EAD and U+00FD: Vietnamese, outside the code page of most systems.
  const std::wstring log = dir.wide() + L"\\nh\u1eadt k\u00fd.log";
  EXPECT_EQ(platform::environmentVariable(ui::kStatusLogVariable), L"");
  {
    const wintest::ScopedVariable variable(L"SOLVANE_STATUS_LOG", log);
    EXPECT_EQ(platform::environmentVariable(ui::kStatusLogVariable), log);
    ui::StatusLog::fromEnvironment().noteGameStarted();
  }
  EXPECT_EQ(wintest::readBytes(log), "game\tstarted\n");
}

}  // namespace
}  // namespace solvane
