/*
 * Checks that runModeFor picks a switch only when the text equals it exactly: an added space,
 * other capitals, quotes or a second argument all give RunMode::Normal.
 */
#include "desktop/run_mode.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace solvane::desktop {
namespace {

TEST(RunMode, OnlyTheWholeCommandLineSelectsASwitch) {
  const std::pair<std::wstring, RunMode> cases[] = {
      {L"", RunMode::Normal},
      {L"-uninstall", RunMode::Uninstall},
      {L"-ignoreinstances", RunMode::IgnoreInstances},
      {L"-uninstall ", RunMode::Normal},
      {L" -uninstall", RunMode::Normal},
      {L"-Uninstall", RunMode::Normal},
      {L"-uninstall -ignoreinstances", RunMode::Normal},
      {L"-ignoreinstances x", RunMode::Normal},
      {L"\"-uninstall\"", RunMode::Normal},
      {L"uninstall", RunMode::Normal},
  };
  for (const auto& [tail, mode] : cases) {
    // PrintToString puts the text in quotes, so a stray space shows in the failure message.
    EXPECT_EQ(runModeFor(tail), mode) << testing::PrintToString(tail);
  }
}

}  // namespace
}  // namespace solvane::desktop
