#pragma once

// A fresh folder for launcher.ini, shared by the portable and the Linux-only
// tests of the state file.

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace solvane {

class LauncherStateTest : public ::testing::Test {
 protected:
  std::string stateText() const { return test::readFile(dir_ / "launcher.ini"); }
  void setStateText(const std::string& text) const { test::writeFile(dir_ / "launcher.ini", text); }
  platform::HeldRoot folder() const { return test::heldFolder(dir_.path()); }

  test::TempDir dir_;
};

}  // namespace solvane
