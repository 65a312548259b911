// Staged rollouts and release channels: which release of a patch info a
// launcher takes by its kept rollout number, and whole worker runs against
// nginx with releases staged, re-shared, completed and rolled back by the
// publisher's code, and channels published and promoted by its command.

#include <gtest/gtest.h>

#include "config/launcher_state.h"
#include "core/text_table.h"
#include "core/tokens.h"
#include "release.h"
#include "update/patch_info.h"
#include "update_fixture.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;

// Stand for SHA-256 digests, 64 hexadecimal digits each. They differ so that a list or index taken
// from the wrong release shows in the comparison.
const std::string kListA(64, 'a');
const std::string kListB(64, 'b');
const std::string kIndexB(64, 'c');

// A document offering 1.0.2 to everyone and 1.0.3 to `percent` of them.
PatchInfo stagedDocument(std::int32_t percent) {
  // Sets no chunk index for the release everyone gets, so a launcher that takes 1.0.2 must end
  // with none; kIndexB belongs to the staged release alone.
  PatchInfo document;
  document.gameVersion = kVersion102;
  document.checksumsSha256 = kListA;
  document.staged = StagedRelease{kVersion103, kListB, kIndexB, percent};
  return document;
}

TEST(Rollout, ALauncherTakesTheStagedReleaseOnlyInsideTheShareOrPastTheOther) {
  struct Case {
    std::optional<std::int32_t> number;
    std::int32_t percent;
    std::int32_t reached;  // the highest version accepted or installed
    std::int32_t expected;
  };
  // The numbers 9 and 10 against a share of 10 mark the edge: the share takes numbers below it, so
  // 0 to 9 are inside and 10 is not. A share of 99 still leaves out number 99, and only 100 takes
  // all that have a number.
  const Case cases[] = {
      {0, 10, 0, kVersion103},
      {9, 10, kVersion102, kVersion103},
      {10, 10, kVersion102, kVersion102},
      {99, 10, 0, kVersion102},
      {0, 0, 0, kVersion102},
      {99, 99, 0, kVersion102},
      {99, 100, 0, kVersion103},
      {50, 1, 0, kVersion102},
      // No number could be kept: outside every share.
      {std::nullopt, 100, 0, kVersion102},
      // Taken in an earlier, wider share: never sent back to the other release.
      {50, 10, kVersion103, kVersion103},
      {50, 0, kVersion103, kVersion103},
      {std::nullopt, 0, kVersion103, kVersion103},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "number " << c.number.value_or(-1) << ", share "
                                      << c.percent << "%, reached " << c.reached);
    // Without a number there is nothing to ask insideRolloutShare; such launchers are covered by
    // releaseForLauncher alone.
    if (c.number) {
      EXPECT_EQ(insideRolloutShare(*c.number, c.percent), *c.number < c.percent);
    }
    const PatchInfo release = releaseForLauncher(stagedDocument(c.percent), c.number, c.reached);
    EXPECT_EQ(release.gameVersion, c.expected);
    // The chosen release no longer carries an offer, so code that uses it afterwards has a single
    // version to deal with and cannot choose again.
    EXPECT_FALSE(release.staged);
    // The release comes with its own list and index, never the other's.
    EXPECT_EQ(release.checksumsSha256, c.expected == kVersion103 ? kListB : kListA);
    EXPECT_EQ(release.chunksSha256,
              c.expected == kVersion103 ? std::optional(kIndexB) : std::nullopt);
  }
  // Without a staged release the document comes back as it is, even for a launcher that has
  // already reached 1.0.3. Having reached a version counts only when that version is the one on
  // offer.
  PatchInfo plain = stagedDocument(0);
  plain.staged.reset();
  EXPECT_EQ(releaseForLauncher(plain, 0, kVersion103).gameVersion, kVersion102);
}

TEST(Rollout, StagedReleaseAndChannelKeysAreReadOnlyInTheirForm) {
  // 268435458 is the number of 1.0.2 and 268435459 that of 1.0.3. Each case adds lines to this
  // base, which is readable by itself, so a refusal comes from the added lines.
  const std::string base = "game_version=268435458\nchecksums_sha256=" + kListA + "\n";
  const std::string staged = "rollout_version=268435459\nrollout_checksums_sha256=" + kListB + "\n";
  struct Case {
    const char* name;
    std::string text;
    std::string refusedKey;  // empty: read
  };
  // The refused rows break one rule each, so the key named in the cause is certain. A staged
  // version equal to game_version is refused, not just a lower one, and a share of 0 is read,
  // since a halted rollout uses it. The overlong channel name has 17 letters.
  const Case cases[] = {
      {"no staged release", base, ""},
      {"staged", base + staged + "rollout_percent=10\n", ""},
      {"staged with an index",
       base + staged + "rollout_percent=0\nrollout_chunks_sha256=" + kIndexB + "\n", ""},
      {"share above 100", base + staged + "rollout_percent=101\n", "rollout_percent"},
      {"share missing", base + staged, "rollout_percent"},
      {"negative share", base + staged + "rollout_percent=-1\n", "rollout_percent"},
      {"version missing", base + "rollout_percent=10\nrollout_checksums_sha256=" + kListB + "\n",
       "rollout_version"},
      {"version not above game_version",
       base + "rollout_version=268435458\nrollout_percent=10\nrollout_checksums_sha256=" + kListB +
           "\n",
       "rollout_version"},
      {"list digest missing", base + "rollout_version=268435459\nrollout_percent=10\n",
       "rollout_checksums_sha256"},
      {"index digest not hex", base + staged + "rollout_percent=10\nrollout_chunks_sha256=xyz\n",
       "rollout_chunks_sha256"},
      {"channel", base + "channel=beta-2\n", ""},
      {"channel as a path", base + "channel=../patch\n", "channel"},
      {"channel with a capital", base + "channel=Beta\n", "channel"},
      {"the default channel's name", base + "channel=default\n", "channel"},
      {"channel too long", base + "channel=abcdefghijklmnopq\n", "channel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome<PatchInfo> parsed = parsePatchInfo(c.text);
    EXPECT_EQ(parsed.ok(), c.refusedKey.empty()) << parsed.cause.detail;
    if (parsed.ok()) continue;
    EXPECT_TRUE(parsed.cause.detail.starts_with(c.refusedKey + ":")) << parsed.cause.detail;
    // A refused document must not leave half-read values behind: neither the staged release nor
    // the channel may be picked up by a caller that looks at the value all the same.
    EXPECT_FALSE(parsed.value.staged);
    EXPECT_EQ(parsed.value.channel, "");
  }
  const Outcome<PatchInfo> parsed =
      parsePatchInfo(base + staged + "rollout_percent=10\nchannel=beta\n");
  ASSERT_TRUE(parsed.ok()) << parsed.cause.detail;
  const PatchInfo& info = parsed.value;
  ASSERT_TRUE(info.staged);
  EXPECT_EQ(info.staged->gameVersion, kVersion103);
  EXPECT_EQ(info.staged->percent, 10);
  EXPECT_EQ(info.staged->checksumsSha256, kListB);
  EXPECT_EQ(info.channel, "beta");
  // The empty channel is the default one and keeps the plain folder; a named channel gets a folder
  // beside it. A name with slashes would lead elsewhere, which is why the cases above refuse it.
  EXPECT_EQ(patchFolderOfChannel(""), "/patch");
  EXPECT_EQ(patchFolderOfChannel("beta"), "/patch-beta");
}

// Two files depend on the build and the rest are the same in all builds, so an update from one to
// another has both changed and unchanged files to deal with.
GameFiles gameOf(const std::string& build) {
  GameFiles files = sampleGame();
  files["Solvane.exe"] = "game client build " + build;
  files["data/build.pak"] = "content of build " + build;
  return files;
}

// The private key comes from the environment, so the tests that publish through these terms need
// SOLVANE_DEV_PRIVATE_KEY set. An empty channel means the default one.
publisher::PublicationTerms devTerms(const fs::path& site, const std::string& channel = {}) {
  publisher::PublicationTerms terms;
  terms.privateKey = requiredEnv("SOLVANE_DEV_PRIVATE_KEY");
  terms.serverFolder = site;
  terms.channel = channel;
  return terms;
}

// The tests call this after publish, because the staged version is offered beside a release for
// everyone. The source folder is temporary and vanishes on return, so publishRelease has to be
// done with it by then.
void publishStaged(const fs::path& site, const GameFiles& files, std::int32_t version,
                   std::int32_t percent) {
  TempDir source;
  writeGame(source.path() / "game", files);
  publisher::ReleaseOptions options;
  options.gameFolder = source.path() / "game";
  options.gameVersion = version;
  options.terms = devTerms(site);
  options.rolloutPercent = percent;
  publisher::publishRelease(options);
}

// One player's game folder kept between worker runs (only one WorkerRun can
// be alive at a time: each points the data folder at its own).
class Player {
 public:
  // Placed at `number` by its launcher.ini, or not yet placed.
  explicit Player(std::optional<std::int32_t> number = std::nullopt) {
    // Created even for a player without a number, because play copies this folder and the copy
    // would fail if it did not exist.
    fs::create_directories(folder());
    if (number) {
      writeFile(folder() / "launcher.ini",
                "[Config]\r\nrollout_number=" + std::to_string(*number) + "\r\n");
    }
  }
  // One worker run over the kept folder; the run's task afterwards.
  UpdateState play(const NginxServer& server, bool repair = false) {
    // The run lives only for this call, so the player's folder is copied in before it and back out
    // after it. That lets a test alternate between players while one WorkerRun exists at a time.
    WorkerRun run;
    fs::copy(folder(), run.gameFolder(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    run.task.repair = repair;
    run.run(server);
    // Copied out now, since the task goes away with the run and the callers print the cause
    // afterwards.
    cause = run.task.failureCause();
    run.environment.gameRoot.reset();
    // The old copy is cleared first. Copying over it would bring back files that the run had
    // removed from the game.
    fs::remove_all(folder());
    fs::copy(run.gameFolder(), folder(), fs::copy_options::recursive);
    return run.task.state;
  }
  fs::path folder() const { return saved_.path() / "game"; }
  GameFiles game() const { return readGame(folder()); }
  // Reads the versions from the kept folder, so it tells what the last play left on the disk and
  // not what a task reported.
  std::int32_t installedGameVersion() const {
    return readInstalledVersions(heldFolder(folder())).gameVersion;
  }
  std::string cause;

 private:
  TempDir saved_;
};

TEST(Rollout, TenPercentGetTheStagedReleaseTheOthersKeepTheirsUntilItIsCompleted) {
  TempDir site;
  publish(site.path(), gameOf("102"), kVersion102);
  publishStaged(site.path(), gameOf("103"), kVersion103, 10);
  // What launchers that read no staged release take: the release for everyone.
  const std::string latest = openWithDevKey(site.path() / "patch", "latest");
  // The staged release must stand under keys of its own. Were game_version raised to 1.0.3,
  // launchers that know nothing of rollouts would all take it at once.
  EXPECT_NE(latest.find("game_version=" + decimal(kVersion102) + "\n"), std::string::npos)
      << latest;
  EXPECT_NE(latest.find("rollout_version=" + decimal(kVersion103) + "\n"), std::string::npos);
  NginxServer server(site.path());

  // Numbers 9 and 10 sit on either side of a 10 percent share, so an error of one in the
  // comparison would put one of these two players in the wrong group.
  Player inside(9);
  EXPECT_EQ(inside.play(server), UpdateState::GameUpdated) << inside.cause;
  EXPECT_EQ(gameDifference(inside.game(), gameOf("103")), "");
  EXPECT_EQ(inside.installedGameVersion(), kVersion103);

  Player outside(10);
  EXPECT_EQ(outside.play(server), UpdateState::GameUpdated) << outside.cause;
  EXPECT_EQ(gameDifference(outside.game(), gameOf("102")), "");
  // The version remembered as accepted is that of the release taken. Had the staged 1.0.3 been
  // noted here, this player would later count as having reached it and would be let in whatever
  // the share.
  EXPECT_EQ(readAcceptedPublication(heldFolder(outside.folder())).gameVersion, kVersion102);

  // The share halted: nobody is sent back, nobody new is sent on.
  publisher::setRolloutShare(0, devTerms(site.path()));
  for (Player* player : {&inside, &outside}) {
    // A repair checks the installed files anew, and must not use the occasion to move a player to
    // the other release.
    for (const bool repair : {false, true}) {
      EXPECT_EQ(player->play(server, repair), UpdateState::UpToDate) << player->cause;
    }
  }
  EXPECT_EQ(inside.installedGameVersion(), kVersion103);
  EXPECT_EQ(outside.installedGameVersion(), kVersion102);

  // Completed: the others take it too.
  publisher::setRolloutShare(100, devTerms(site.path()));
  EXPECT_EQ(outside.play(server), UpdateState::GameUpdated) << outside.cause;
  EXPECT_EQ(gameDifference(outside.game(), gameOf("103")), "");
}

// A staged release withdrawn by rolling back: both groups end on the old
// content under a version above the staged one.
TEST(Rollout, ARollbackDuringTheRolloutReachesBothGroups) {
  TempDir site;
  publish(site.path(), gameOf("102"), kVersion102);
  publishStaged(site.path(), gameOf("103"), kVersion103, 50);
  NginxServer server(site.path());
  Player inside(0);
  inside.play(server);
  // Both groups have to be in place before the rollback, or the checks after it would not show
  // that it reaches each of them.
  ASSERT_EQ(inside.installedGameVersion(), kVersion103);
  Player outside(99);
  outside.play(server);
  ASSERT_EQ(outside.installedGameVersion(), kVersion102);

  // The old content is published again under a new, higher number. A launcher that has reached
  // 1.0.3 would not go back to 1.0.2 itself, so the version expected below is one above the staged
  // one.
  publisher::publishRollback(kVersion102, std::nullopt, devTerms(site.path()));
  // The outside player's files are that content already.
  for (auto [player, state] :
       {std::pair{&inside, UpdateState::GameUpdated}, std::pair{&outside, UpdateState::UpToDate}}) {
    // The outside player fetches nothing, as its files match already, yet its recorded version
    // still has to rise to the new one.
    EXPECT_EQ(player->play(server), state) << player->cause;
    EXPECT_EQ(player->installedGameVersion(), kVersion103 + 1);
    EXPECT_EQ(gameDifference(player->game(), gameOf("102")), "");
  }
}

TEST(Rollout, AFreshLauncherDrawsItsNumberOnceAndKeepsItsPlace) {
  TempDir site;
  publish(site.path(), gameOf("102"), kVersion102);
  NginxServer server(site.path());
  WorkerRun run;
  run.run(server);
  // Nothing staged: no number is drawn.
  EXPECT_EQ(readFile(run.gameFolder() / "launcher.ini").find("rollout_number"), std::string::npos);

  publishStaged(site.path(), gameOf("103"), kVersion103, 50);
  // The same run is used again, so its folder still holds the installed 1.0.2, and launcher.ini
  // from the first pass has no number yet.
  run.run(server);
  // The launcher wrote its number (read here before anything else could).
  const std::string state = readFile(run.gameFolder() / "launcher.ini");
  const std::size_t at = state.find("rollout_number=");
  ASSERT_NE(at, std::string::npos) << state;
  // 15 is the length of "rollout_number=". stoi stops at the first character that is no digit, so
  // the line ending after the number does no harm.
  const std::int32_t number = std::stoi(state.substr(at + 15));
  ASSERT_GE(number, 0);
  ASSERT_LT(number, kRolloutSlots);
  // The number is drawn by the launcher, so the test works out the outcome from it: 49 falls
  // inside a share of 50 and updates, 50 stays outside and is up to date.
  EXPECT_EQ(run.task.state, number < 50 ? UpdateState::GameUpdated : UpdateState::UpToDate)
      << run.task.failureCause();
  EXPECT_EQ(run.installedGameVersion(), number < 50 ? kVersion103 : kVersion102);
  // Several runs, because a launcher that drew again each time could keep its place once by
  // chance. The kept number is compared as well as the state.
  for (int again = 0; again < 3; ++again) {
    run.run(server);
    EXPECT_EQ(run.task.state, UpdateState::UpToDate);
    EXPECT_EQ(keptRolloutNumber(heldFolder(run.gameFolder())), number);
  }
}

// Channels through the publisher's command: a beta folder beside the
// default one, its documents refused in the default folder's place, and
// its release promoted to everyone.
TEST(Channel, PublishedToBetaFollowedByItsPlayersAndPromotedToEveryone) {
  TempDir work;
  const fs::path site = work / "site";
  const fs::path tool = builtProgram("tools/publisher/solvane-publish");
  const std::string key = requiredEnv("SOLVANE_DEV_PRIVATE_KEY");
  const std::string publicKey = requiredEnv("SOLVANE_DEV_PUBLIC_KEY");
  // Builds a game folder named after the build and publishes it through the command. The extra
  // arguments go last, which is how a release is sent to a channel; without them it goes to the
  // default one.
  const auto release = [&](const std::string& build, const std::string& version,
                           const std::vector<std::string>& more) {
    writeGame(work / build, gameOf(build));
    std::vector<std::string> arguments = {"release",   "--game", (work / build).string(),
                                          "--version", version,  "--key",
                                          key,         "--out",  site.string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const ProgramOutcome released = runProgram(tool, arguments);
    ASSERT_EQ(released.exitCode, 0) << released.err;
  };
  release("102", "1.0.2", {});
  release("103", "1.0.3", {"--channel", "beta"});
  // Both folders must verify by themselves. For the default channel the option is left out
  // altogether, not passed with an empty name.
  for (const std::string channel : {"", "beta"}) {
    std::vector<std::string> arguments = {"verify", "--key", publicKey, "--dir", site.string()};
    if (!channel.empty()) arguments.insert(arguments.end(), {"--channel", channel});
    const ProgramOutcome verified = runProgram(tool, arguments);
    EXPECT_EQ(verified.exitCode, 0) << channel << ": " << verified.err;
  }
  // A name that would climb out of the site has to be refused before anything is written. The
  // folder listing that follows confirms that no further folder appeared.
  const ProgramOutcome badName =
      runProgram(tool, {"release", "--game", (work / "103").string(), "--version", "1.0.4", "--key",
                        key, "--out", site.string(), "--channel", "../patch"});
  EXPECT_NE(badName.exitCode, 0);
  EXPECT_NE(badName.err.find("not a channel name"), std::string::npos) << badName.err;
  std::vector<std::string> folders;
  for (const fs::directory_entry& entry : fs::directory_iterator(site)) {
    folders.push_back(entry.path().filename().string());
  }
  // directory_iterator gives its entries in no fixed order, so they are sorted before the
  // comparison.
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"patch", "patch-beta"}));

  NginxServer server(site);
  {
    // Kept in a block of its own so that this run is gone before the next one is made, as only one
    // WorkerRun may be alive at a time.
    WorkerRun builtForBeta;
    builtForBeta.environment.channel = "beta";
    builtForBeta.run(server);
    EXPECT_EQ(builtForBeta.task.state, UpdateState::GameUpdated)
        << builtForBeta.task.failureCause();
    EXPECT_EQ(gameDifference(readGame(builtForBeta.gameFolder()), gameOf("103")), "");
  }

  // The player's choice in launcher.ini: a channel name, or "default"; anything
  // else counts as unset.
  struct Choice {
    std::string value;
    std::string buildChannel;
    std::string expectedBuild;
  };
  // A valid choice wins over the channel the launcher was built for, and "default" is how a player
  // leaves a beta build's channel. The last two values are not channel names, so the build's own
  // channel applies, here the default one.
  const Choice choices[] = {
      {"beta", "", "103"},
      {"default", "beta", "102"},
      {"../patch-beta", "", "102"},
      {"Beta", "", "102"},
  };
  for (const Choice& c : choices) {
    SCOPED_TRACE("channel=" + c.value);
    WorkerRun run;
    run.environment.channel = c.buildChannel;
    fs::create_directories(run.gameFolder());
    writeFile(run.gameFolder() / "launcher.ini", "[Config]\r\nchannel=" + c.value + "\r\n");
    run.run(server);
    EXPECT_EQ(run.task.state, UpdateState::GameUpdated) << run.task.failureCause();
    EXPECT_EQ(gameDifference(readGame(run.gameFolder()), gameOf(c.expectedBuild)), "");
  }

  // Beta's genuine documents served in the default folder's place.
  TempDir mixing;
  const fs::path mixed = mixing.path() / "site";
  fs::copy(site, mixed, fs::copy_options::recursive);
  // The old documents are removed first because copy_file without options fails when its target
  // exists. Text and signature are moved as a pair, so the signature still fits.
  for (const char* name : {"latest.txt", "latest.sig"}) {
    fs::remove(mixed / "patch" / name);
    fs::copy_file(site / "patch-beta" / name, mixed / "patch" / name);
  }
  // Beta's version folder comes along too, so that the refusal is owed to the channel named in the
  // document and not to files that cannot be found.
  fs::copy(site / "patch-beta" / "268435459", mixed / "patch" / "268435459",
           fs::copy_options::recursive);
  NginxServer mixedServer(mixed);
  WorkerRun defaultPlayer;
  defaultPlayer.run(mixedServer);
  EXPECT_EQ(defaultPlayer.task.state, UpdateState::ConnectFailed);
  EXPECT_TRUE(defaultPlayer.task.failureCause().starts_with(
      "patch info of another channel: " + mixedServer.baseUrl() + "/patch/latest.txt"))
      << defaultPlayer.task.failureCause();
  // The refusal comes before any file of the game is fetched, so the folder holds no game at all.
  EXPECT_EQ(readGame(defaultPlayer.gameFolder()), GameFiles{});

  // The same run now meets the true site and installs 1.0.2. That gives the promotion something to
  // update from, and shows that the refusal left nothing behind to block later passes.
  defaultPlayer.run(server);
  ASSERT_EQ(defaultPlayer.installedGameVersion(), kVersion102);
  const ProgramOutcome promoted =
      runProgram(tool, {"promote", "--from", "beta", "--key", key, "--out", site.string()});
  ASSERT_EQ(promoted.exitCode, 0) << promoted.err;
  const ProgramOutcome verified =
      runProgram(tool, {"verify", "--key", publicKey, "--dir", site.string()});
  EXPECT_EQ(verified.exitCode, 0) << verified.err;
  // The promoted release comes with its chunk index and the chunks it names.
  EXPECT_TRUE(fs::exists(site / "patch" / "268435459" / "chunks.txt"));
  defaultPlayer.run(server);
  EXPECT_EQ(defaultPlayer.task.state, UpdateState::GameUpdated)
      << defaultPlayer.task.failureCause();
  EXPECT_EQ(gameDifference(readGame(defaultPlayer.gameFolder()), gameOf("103")), "");
  // The summary must mention chunks: the step from 1.0.2 to the promoted 1.0.3 is expected to use
  // the chunk index that came with it.
  EXPECT_NE(defaultPlayer.task.downloadSummary().find("chunk"), std::string::npos)
      << defaultPlayer.task.downloadSummary();

  // Promoting the same release again would offer nothing new.
  const ProgramOutcome again =
      runProgram(tool, {"promote", "--from", "beta", "--key", key, "--out", site.string()});
  // The default channel now stands at 1.0.3 itself, and a promoted version must be above the
  // published one, so an equal one is refused with a failing exit code.
  EXPECT_NE(again.exitCode, 0);
  EXPECT_NE(again.err.find("is not above the published 1.0.3"), std::string::npos) << again.err;
}

}  // namespace
}  // namespace solvane::test
