/*
 * Checks that runModeFor picks a special mode only when the arguments, joined by spaces, equal one
 * switch exactly, case included; the other rows give RunMode::Normal.
 */
#include "ui/run_mode.h"

#include <gtest/gtest.h>

namespace solvane::ui {
namespace {

TEST(RunMode, OnlyTheWholeCommandLineSelectsASwitch) {
  using Args = std::vector<std::string>;
  // A second argument, even an empty one, adds the joining space and breaks the match.
  const std::pair<Args, RunMode> cases[] = {
      {{}, RunMode::Normal},
      {{"-uninstall"}, RunMode::Uninstall},
      {{"-ignoreinstances"}, RunMode::IgnoreInstances},
      {{"-uninstall "}, RunMode::Normal},
      {{"-Uninstall"}, RunMode::Normal},
      {{"-uninstall", ""}, RunMode::Normal},  // joined: "-uninstall "
      {{"-uninstall", "-ignoreinstances"}, RunMode::Normal},
      {{"-ignoreinstances", "x"}, RunMode::Normal},
      {{"uninstall"}, RunMode::Normal},
  };
  for (const auto& [arguments, mode] : cases) {
    EXPECT_EQ(runModeFor(arguments), mode) << testing::PrintToString(arguments);
  }
}

}  // namespace
}  // namespace solvane::ui
