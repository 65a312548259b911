// Pruning a server folder: the newest version folders and the one the patch
// info names stay, the rest go, and a release that does not verify stops it.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "publisher_fixture.h"
#include "support/test_support.h"

namespace solvane::test {
namespace {

std::set<std::string> versionFolders(const fs::path& site) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(site / "patch")) {
    // Version folders only; the chunk store beside them stays.
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() && name != "chunks") names.insert(name);
  }
  return names;
}

TEST_F(Publisher, PruneKeepsTheNewestAndThePublishedVersionAndRefusesADamagedRelease) {
  ASSERT_EQ(publish("keygen " + q(privateKey) + " " + q(publicKey)).exitCode, 0);
  // 1.0.0, 1.0.1 and 1.0.2 published, and 1.0.3's folder uploaded ahead of
  // its patch info: the patch info names 1.0.2, which is not the newest folder.
  for (const std::string version : {"1.0.0", "1.0.1", "1.0.2"}) {
    writeFile(work / "game" / "data" / (version + ".pak"), version);
    ASSERT_EQ(publish(releaseArguments(work / "game", version)).exitCode, 0) << version;
  }
  fs::copy(site / "patch" / "268435458", site / "patch" / "268435459", fs::copy_options::recursive);
  const std::string prune = "prune --key " + q(publicKey) + " --dir " + q(site) + " --keep ";

  EXPECT_EQ(publish(prune + "0").exitCode, 2);
  EXPECT_EQ(publish(prune + "x").exitCode, 2);
  // A damaged published release: nothing is removed.
  const fs::path archive = site / "patch" / "268435458" / "files" / "data" / "1.0.0.pak.gz";
  const std::string kept = readFile(archive);
  writeFile(archive, "damaged");
  EXPECT_EQ(publish(prune + "1").exitCode, 1);
  EXPECT_EQ(versionFolders(site).size(), 4u);
  writeFile(archive, kept);

  const Outcome pruned = publish(prune + "1");
  ASSERT_EQ(pruned.exitCode, 0) << pruned.err;
  EXPECT_EQ(versionFolders(site), (std::set<std::string>{"268435458", "268435459"}));
  EXPECT_NE(pruned.out.find("2 version folder(s) removed"), std::string::npos) << pruned.out;
  EXPECT_EQ(publish("verify --key " + q(publicKey) + " --dir " + q(site)).exitCode, 0);
}

}  // namespace
}  // namespace solvane::test
