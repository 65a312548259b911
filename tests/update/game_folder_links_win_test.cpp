// A folder link a user planted in the game folder, as Wine shows a host
// symbolic link: every handle and every rename through it reaches its target,
// so the update leaves it alone, writes nothing through it, and says which
// folder stands in the way. (On Windows a junction there is removed and the
// real folder made; the platform tests show both.)

#include <gtest/gtest.h>

#include "update_fixture.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;

TEST(GameFolderLinks, AFollowedFolderLinkIsNeverWrittenThroughAndNamedInTheCause) {
  TempDir site;
  publish(site.path(), sampleGame(), kVersion102);
  NginxServer server(site.path());
  TempDir outside;
  WorkerRun run;
  fs::create_directories(run.gameFolder() / "data");
  const fs::path maps = run.gameFolder() / "data" / "maps";
  ASSERT_EQ(runCommand("ln -s " + shellQuote(hostPath(outside.path())) + " " +
                       shellQuote(hostPath(run.gameFolder() / "data") + "/maps")),
            0);
  run.run(server);

  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_EQ(run.task.state, UpdateState::LocalWriteFailed);
  const std::string cause = run.task.failureCause();
  EXPECT_EQ(cause.rfind("create file: " + maps.string() + "\\", 0), 0u) << cause;
  EXPECT_NE(cause.find("(error 1920: "), std::string::npos) << cause;
}

}  // namespace
}  // namespace solvane::test
