// The status log's file where Linux lets a user plant a link or a second name.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"
#include "ui/status_log.h"

namespace solvane::ui {
namespace {

TEST(StatusLog, NeverWritesThroughALinkOrIntoAFileOfSeveralNames) {
  test::TempDir folder;
  test::writeFile(folder / "target", "keep\n");
  std::filesystem::create_symlink(folder / "target", folder / "link.log");
  std::filesystem::create_symlink(folder / "missing", folder / "dangling.log");
  std::filesystem::create_hard_link(folder / "target", folder / "second name.log");
  for (const char* name : {"link.log", "dangling.log", "second name.log"}) {
    StatusLog log((folder / name).wstring());
    log.noteGameStarted();
    EXPECT_EQ(test::readFile(folder / "target"), "keep\n") << name;
    EXPECT_FALSE(std::filesystem::exists(folder / "missing")) << name;
  }
}

}  // namespace
}  // namespace solvane::ui
