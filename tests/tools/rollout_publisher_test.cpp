// Staging and channels through the publisher's command: what the patch info
// names for old and new launchers, the refusals that keep a staged release's
// players from being sent back, and verify, prune and upload-plan over both
// releases and a channel's folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "net/digests.h"
#include "publisher_fixture.h"
#include "support/test_support.h"

namespace solvane::test {
namespace {

// The strings serve both as folder names below patch and as numbers for std::stoll. A version
// 1.0.x becomes 2^28 + x, so 1.0.2 is 268435456 + 2 = 268435458, and a later release has the
// larger number.
constexpr const char* k102 = "268435458";
constexpr const char* k103 = "268435459";
constexpr const char* k104 = "268435460";

// Starts each test from a site where 1.0.2 is published to all players, while the game folder
// already holds other content for the next release. The helpers build commands around the same key
// pair and site, so a test only adds what it varies.
class Staging : public Publisher {
 protected:
  void SetUp() override {
    ASSERT_EQ(publish("keygen " + q(privateKey) + " " + q(publicKey)).exitCode, 0);
    writeFile(work / "game" / "data" / "build.pak", "build 102");
    ASSERT_EQ(publish(releaseArguments(work / "game", "1.0.2")).exitCode, 0);
    // Written after the publish and left unpublished, so that the release a test makes next
    // differs from 1.0.2 in its one data file.
    writeFile(work / "game" / "data" / "build.pak", "build 103");
  }
  std::string latest(const std::string& folder = "patch") {
    return opensslOpen(site / folder, "latest");
  }
  // Begins with a space because callers append it straight to a command's own arguments.
  std::string terms() { return " --key " + q(privateKey) + " --out " + q(site); }
  std::string verify(const std::string& more = "") {
    const Outcome verified = publish("verify --key " + q(publicKey) + " --dir " + q(site) + more);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a string cannot do. A test that wants verify to fail has to call publish itself, as this
    // helper counts a non-zero exit as a failure.
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    return verified.out;
  }
};

// Takes one site through a whole staging: 1.0.3 staged for 10%, the refusals, the share raised to
// 40, a refresh, then 100. The order matters, since the refusals are compared with the document of
// the 10% stage and the last command needs the staging to be over.
TEST_F(Staging, AStagedReleaseKeepsTheReleaseOldLaunchersReadAndMovesOnlyForward) {
  const Outcome staged =
      publish(releaseArguments(work / "game", "1.0.3") + " --rollout-percent 10");
  ASSERT_EQ(staged.exitCode, 0) << staged.err;
  EXPECT_NE(staged.out.find("staged for 10% of the players"), std::string::npos) << staged.out;
  const std::string document = latest();
  // game_version, the only version launchers before staging read, stays 1.0.2.
  EXPECT_EQ(numberIn("\n" + document, "game_version"), std::stoll(k102)) << document;
  EXPECT_EQ(numberIn(document, "rollout_version"), std::stoll(k103));
  EXPECT_EQ(numberIn(document, "rollout_percent"), 10);
  const std::string stagedList = opensslOpen(site / "patch" / k103, "checksums");
  // The digest is taken over the staged release's own list, and the line break after it makes the
  // whole value match, not just its beginning.
  EXPECT_NE(document.find("rollout_checksums_sha256=" + sha256Hex(stagedList) + "\n"),
            std::string::npos)
      << document;
  EXPECT_NE(document.find("rollout_chunks_sha256="), std::string::npos);
  EXPECT_NE(verify().find("version 268435458 and staged version 268435459: 2 files verified"),
            std::string::npos);

  struct Refusal {
    const char* name;
    std::string arguments;
    std::string reported;
  };
  writeFile(work / "Solvane.exe", "not read");
  // Each command breaks one rule. In the last, 1.0.3 as the rollback's new number is above the
  // 1.0.2 that old launchers read but equals the staged 1.0.3, so the comparison has to use the
  // staged version. A release takes a share up to 99; 100 belongs to the stage command, which ends
  // the staging.
  const Refusal refusals[] = {
      {"the staged version again", releaseArguments(work / "game", "1.0.3"),
       "version 268435459 is already published"},
      {"a share above 99 for a new release",
       releaseArguments(work / "game", "1.0.4") + " --rollout-percent 100",
       "a rollout share is a percentage from 0 to 99"},
      {"a staged launcher",
       releaseArguments(work / "game", "1.0.4") + " --rollout-percent 5 --launcher " +
           q(launcherFile("Solvane.exe", "v2")) + " --launcher-version 1.17",
       "a launcher is one file for every player and cannot be staged"},
      {"a share that is no percentage", "stage --percent 101" + terms(), "takes a percentage"},
      {"a rollback below the staged release", "rollback-to 1.0.2 --version 1.0.3" + terms(),
       "is not above the published 1.0.3"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const Outcome refused = publish(r.arguments);
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.err.find(r.reported), std::string::npos) << refused.err;
    // A refused command leaves the signed document as it was and no folder for 1.0.4, so the cases
    // do not depend on one another and can run on one site.
    EXPECT_EQ(latest(), document);
    EXPECT_FALSE(fs::exists(site / "patch" / k104));
  }

  // The share changed and kept through a refresh; at 100 the staged release
  // is everyone's.
  ASSERT_EQ(publish("stage --percent 40" + terms()).exitCode, 0);
  ASSERT_EQ(publish("refresh" + terms()).exitCode, 0);
  EXPECT_EQ(numberIn(latest(), "rollout_percent"), 40);
  EXPECT_EQ(numberIn("\n" + latest(), "game_version"), std::stoll(k102));
  const Outcome completed = publish("stage --percent 100" + terms());
  ASSERT_EQ(completed.exitCode, 0) << completed.err;
  EXPECT_NE(completed.out.find("version 268435459 released to every player"), std::string::npos);
  EXPECT_EQ(numberIn("\n" + latest(), "game_version"), std::stoll(k103));
  // The bare prefix covers the version, the share and both digests at once: a single one left
  // behind would fail here.
  EXPECT_EQ(latest().find("rollout_"), std::string::npos) << latest();
  // With the staging completed there is no release left for a share to apply to, so even a valid
  // percentage is refused.
  const Outcome nothingStaged = publish("stage --percent 10" + terms());
  EXPECT_NE(nothingStaged.err.find("no staged release is published"), std::string::npos);
  verify();
}

TEST_F(Staging, NothingIsStagedWithoutAReleaseForTheOthers) {
  // SetUp has already published 1.0.2 to the usual site, so this case needs a folder of its own
  // with no release in it.
  const fs::path empty = work / "empty-site";
  const Outcome refused = publish("release --game " + q(work / "game") +
                                  " --version 1.0.3 --rollout-percent 10 --key " + q(privateKey) +
                                  " --out " + q(empty));
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_NE(refused.err.find("no release is published for the players outside the share"),
            std::string::npos)
      << refused.err;
  // Neither the patch info nor the version folder may be left behind by the refusal.
  EXPECT_FALSE(fs::exists(empty / "patch" / "latest.txt"));
  EXPECT_FALSE(fs::exists(empty / "patch" / k103));
}

// Prune keeps both releases the patch info names; verify finds damage in the
// staged one too.
TEST_F(Staging, PruneAndVerifyCoverTheStagedRelease) {
  // Without a share 1.0.3 goes to all players, and 1.0.4 is then staged on top. That makes three
  // version folders, of which the patch info names the upper two.
  writeFile(work / "game" / "data" / "build.pak", "build 101");
  ASSERT_EQ(publish(releaseArguments(work / "game", "1.0.3")).exitCode, 0);
  writeFile(work / "game" / "data" / "build.pak", "build 104");
  ASSERT_EQ(publish(releaseArguments(work / "game", "1.0.4") + " --rollout-percent 1").exitCode, 0);
  const fs::path archive = site / "patch" / k104 / "files" / "data" / "build.pak.gz";
  // Kept so the archive can be put back: the prune and the last verify need an undamaged site.
  const std::string kept = readFile(archive);
  writeFile(archive, "damaged");
  const Outcome damaged = publish("verify --key " + q(publicKey) + " --dir " + q(site));
  EXPECT_EQ(damaged.exitCode, 1);
  // The message has to name 1.0.4, which shows that the damage was found in the staged release and
  // not in the one for everyone.
  EXPECT_NE(damaged.err.find(k104), std::string::npos) << damaged.err;
  writeFile(archive, kept);

  // With --keep 1 a count of the newest folders alone would leave just 1.0.4. 1.0.3 has to survive
  // because the players outside the share still use it, and 1.0.2 goes because the patch info no
  // longer names it.
  const Outcome pruned = publish("prune --key " + q(publicKey) + " --dir " + q(site) + " --keep 1");
  ASSERT_EQ(pruned.exitCode, 0) << pruned.err;
  EXPECT_TRUE(fs::exists(site / "patch" / k103));
  EXPECT_TRUE(fs::exists(site / "patch" / k104));
  EXPECT_FALSE(fs::exists(site / "patch" / k102));
  verify();
}

TEST_F(Staging, AChannelHasAFolderOfItsOwnThatNamesItAndIsUploadedLikeTheDefault) {
  const Outcome beta = publish(releaseArguments(work / "game", "1.0.3") + " --channel beta");
  ASSERT_EQ(beta.exitCode, 0) << beta.err;
  // The line breaks on both sides pin a complete line. The default folder's document carries no
  // channel line, and its version is still 1.0.2 after the beta release.
  EXPECT_NE(latest("patch-beta").find("\nchannel=beta\n"), std::string::npos);
  EXPECT_EQ(latest().find("channel="), std::string::npos);
  EXPECT_EQ(numberIn("\n" + latest(), "game_version"), std::stoll(k102));
  verify(" --channel beta");

  const Outcome plan =
      publish("upload-plan --dir " + q(site) + " --channel beta --version " + k103);
  ASSERT_EQ(plan.exitCode, 0) << plan.err;
  // Windows writes the tool's output as text, with CR LF line ends.
  std::string planText = plan.out;
  std::erase(planText, '\r');
  // The signature comes before the document it belongs to, and the pair ends the plan.
  EXPECT_TRUE(
      planText.ends_with("3\tno-store\tpatch-beta/latest.sig\n"
                         "3\tno-store\tpatch-beta/latest.txt\n"))
      << planText;
  EXPECT_NE(planText.find("1\tpublic, max-age=31536000, immutable\tpatch-beta/268435459/"
                          "checksums.txt\n"),
            std::string::npos);
  EXPECT_NE(planText.find("1\tpublic, max-age=31536000, immutable\tpatch-beta/268435459/"
                          "checksums.txt.gz\n"),
            std::string::npos);
  // The tab marks the start of a path and the slash sets the default folder apart from
  // patch-beta/, so this finds just the files of the default folder.
  EXPECT_EQ(planText.find("\tpatch/"), std::string::npos) << planText;

  // Promoted to the default folder, staged there for a share.
  const Outcome promoted = publish("promote --from beta --rollout-percent 25" + terms());
  ASSERT_EQ(promoted.exitCode, 0) << promoted.err;
  EXPECT_EQ(numberIn("\n" + latest(), "game_version"), std::stoll(k102));
  EXPECT_EQ(numberIn(latest(), "rollout_version"), std::stoll(k103));
  EXPECT_EQ(numberIn(latest(), "rollout_percent"), 25);
  // Promotion carries the list and its compressed form over byte for byte, so both folders
  // describe the same release.
  EXPECT_EQ(readFile(site / "patch" / k103 / "checksums.txt"),
            readFile(site / "patch-beta" / k103 / "checksums.txt"));
  EXPECT_EQ(readFile(site / "patch" / k103 / "checksums.txt.gz"),
            readFile(site / "patch-beta" / k103 / "checksums.txt.gz"));
  verify();

  // The name becomes part of a folder name, as in patch-beta, hence no separators, dots or
  // capitals. 1.0.4 is above both published versions, so the version cannot be the cause of these
  // refusals.
  for (const std::string bad : {"default", "../patch", "Beta", "beta/x"}) {
    const Outcome refused = publish(releaseArguments(work / "game", "1.0.4") + " --channel " + bad);
    EXPECT_NE(refused.exitCode, 0) << bad;
    EXPECT_NE(refused.err.find("not a channel name"), std::string::npos) << refused.err;
  }
  // Without --channel the target is the default folder, as in the promotion above; naming the
  // source as the target is refused.
  const Outcome toItself = publish("promote --from beta --channel beta" + terms());
  EXPECT_NE(toItself.err.find("cannot be promoted to itself"), std::string::npos) << toItself.err;
}

}  // namespace
}  // namespace solvane::test
