// What a server without the key can still try with genuine documents: mixing
// a patch info with another version's list, replaying an older patch info,
// freezing one until it expires. Whole worker runs against nginx on
// 127.0.0.1 with releases made by the publisher's code.

#include <gtest/gtest.h>

#include <chrono>

#include "build_settings.h"
#include "config/launcher_state.h"
#include "core/text_table.h"
#include "core/tokens.h"
#include "net/signed_document.h"
#include "release.h"
#include "support/launcher_images.h"
#include "update_fixture.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;

std::int64_t secondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool requested(const std::vector<std::string>& log, const std::string& piece) {
  return std::any_of(log.begin(), log.end(), [&](const std::string& line) {
    return line.find(piece) != std::string::npos;
  });
}

// latest.txt and latest.sig as the server had them at one time.
struct LatestPair {
  std::string body;
  std::string signature;
};

LatestPair takePair(const fs::path& site) {
  return {readFile(site / "patch" / "latest.txt"), readFile(site / "patch" / "latest.sig")};
}

void servePair(const fs::path& site, const LatestPair& pair) {
  writeFile(site / "patch" / "latest.txt", pair.body);
  writeFile(site / "patch" / "latest.sig", pair.signature);
}

// The published patch info with the line of `key` replaced (or dropped when
// `value` is empty), sealed again with the dev key.
void rewriteLatest(const fs::path& site, const std::string& key, const std::string& value) {
  std::string text;
  for (const std::string& line : splitTokens(openWithDevKey(site / "patch", "latest"), "\n")) {
    if (!line.starts_with(key + "=")) {
      text += line + "\n";
    } else if (!value.empty()) {
      text += key + "=" + value + "\n";
    }
  }
  sealWithDevKey(site / "patch", "latest", text);
}

GameFiles olderGame() {
  GameFiles files = sampleGame();
  files["Solvane.exe"] = "game client build 101";
  files["data/retired.pak"] = "only in the older release";
  return files;
}

// The checksum list names no version: only the digest in the patch info ties
// it to one.
TEST(Trust, AListOfAnotherVersionIsRefusedByItsDigest) {
  TempDir site;
  publish(site.path(), olderGame(), kVersion102);
  publish(site.path(), sampleGame(), kVersion103);
  // 1.0.3's patch info, with 1.0.2's signed list and archives under 1.0.3.
  fs::remove_all(versionFolder(site.path(), kVersion103));
  fs::copy(versionFolder(site.path(), kVersion102), versionFolder(site.path(), kVersion103),
           fs::copy_options::recursive);
  NginxServer server(site.path());
  WorkerRun run;
  run.run(server);
  EXPECT_EQ(run.task.state, UpdateState::PatchInfoInvalid);
  EXPECT_EQ(run.task.statusText(), TextTable::MsgPatchInfoCertInvalid);
  EXPECT_TRUE(run.task.failureCause().starts_with("digest mismatch: " + server.baseUrl() +
                                                  "/patch/268435459/checksums.txt ("))
      << run.task.failureCause();
  EXPECT_FALSE(requested(server.requestLog(4), "/files/"));
  EXPECT_EQ(readGame(run.gameFolder()), GameFiles{});
  EXPECT_EQ(run.installedGameVersion(), 0);
}

// A patch info from before the last publication: on a folder that has seen
// the newer one, normally and on Repair; on a fresh folder once it expired.
TEST(Trust, AReplayedOlderPatchInfoIsRefusedAndTheNextServerTried) {
  TempDir site;
  publish(site.path(), olderGame(), kVersion102);
  const LatestPair old = takePair(site.path());
  publish(site.path(), sampleGame(), kVersion103);
  NginxServer current(site.path());
  WorkerRun run;
  run.run(current);
  ASSERT_EQ(run.task.state, UpdateState::GameUpdated);
  const std::int64_t serial = readAcceptedPublication(test::heldFolder(run.gameFolder())).serial;
  EXPECT_GT(serial, 0);
  EXPECT_EQ(readAcceptedPublication(test::heldFolder(run.gameFolder())).gameVersion, kVersion103);

  TempDir replaying;
  const fs::path replayed = replaying.path() / "site";
  fs::copy(site.path(), replayed, fs::copy_options::recursive);
  servePair(replayed, old);
  NginxServer replay(replayed);
  for (const bool repair : {false, true}) {
    SCOPED_TRACE(repair ? "repair" : "start");
    run.task.repair = repair;
    run.run(replay);
    EXPECT_EQ(run.task.state, UpdateState::ConnectFailed);
    EXPECT_EQ(run.task.statusText(), TextTable::MsgConnectFailed);
    EXPECT_TRUE(run.task.failureCause().starts_with("patch info older than accepted"))
        << run.task.failureCause();
    EXPECT_EQ(run.task.versionText(), L"Version: v1.0.3/v0.0.0");
    EXPECT_EQ(gameDifference(readGame(run.gameFolder()), sampleGame()), "");
    EXPECT_EQ(run.installedGameVersion(), kVersion103);
    EXPECT_EQ(readAcceptedPublication(test::heldFolder(run.gameFolder())).serial, serial);
  }
  // A refused patch info is the server's failure: the next server is asked.
  run.task.repair = true;
  run.run({replay.baseUrl(), current.baseUrl()});
  EXPECT_EQ(run.task.state, UpdateState::UpToDate);
  EXPECT_EQ(run.task.statusText(), TextTable::MsgCheckedUpToDate);
}

TEST(Trust, APatchInfoPastItsExpiryIsRefusedBeyondTheClockSkew) {
  struct Case {
    const char* name;
    std::int64_t expiredSecondsAgo;
    UpdateState expected;
  };
  const Case cases[] = {
      {"expired two hours ago", 2 * 3600, UpdateState::ConnectFailed},
      {"expired within the clock skew", 600, UpdateState::GameUpdated},
      {"expires tomorrow", -86400, UpdateState::GameUpdated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir site;
    publish(site.path(), sampleGame(), kVersion102);
    rewriteLatest(site.path(), "expires", decimal(secondsNow() - c.expiredSecondsAgo));
    NginxServer server(site.path());
    WorkerRun run;  // a fresh folder: no serial accepted yet
    run.run(server);
    EXPECT_EQ(run.task.state, c.expected);
    if (c.expected == UpdateState::ConnectFailed) {
      EXPECT_TRUE(run.task.failureCause().starts_with("patch info expired: " + server.baseUrl() +
                                                      "/patch/latest.txt ("))
          << run.task.failureCause();
      EXPECT_EQ(readGame(run.gameFolder()), GameFiles{});
      EXPECT_EQ(readAcceptedPublication(test::heldFolder(run.gameFolder())).serial, 0);
    }
  }
}

struct SerialCase {
  const char* name;
  std::string serial;  // empty: the patch info has no serial
  UpdateState expected;
  std::string cause;
};

// The same release under patch infos of other serials, against a folder that
// accepted serial 1000.
TEST(Trust, ASerialBelowTheAcceptedOneIsRefusedAndNoneCountsAsZero) {
  const SerialCase cases[] = {
      {"lower serial", "999", UpdateState::ConnectFailed, "patch info older than accepted"},
      {"no serial (an older publisher's document)", "", UpdateState::ConnectFailed,
       "patch info older than accepted"},
      {"same serial", "1000", UpdateState::UpToDate, ""},
      {"higher serial", "1001", UpdateState::UpToDate, ""},
      {"serial not a number", "12a", UpdateState::ConnectFailed, "document unreadable"},
      {"negative serial", "-5", UpdateState::ConnectFailed, "document unreadable"},
  };
  for (const SerialCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir site;
    publish(site.path(), sampleGame(), kVersion102);
    rewriteLatest(site.path(), "serial", c.serial);
    NginxServer server(site.path());
    WorkerRun run;
    writeGame(run.gameFolder(), sampleGame());
    run.setInstalledGameVersion(kVersion102);
    recordAcceptedPublication(test::heldFolder(run.gameFolder()), {1000, kVersion102});
    run.run(server);
    EXPECT_EQ(run.task.state, c.expected);
    EXPECT_TRUE(run.task.failureCause().starts_with(c.cause)) << run.task.failureCause();
    const std::int64_t expectedSerial =
        c.expected == UpdateState::UpToDate ? std::stoll(c.serial) : 1000;
    EXPECT_EQ(readAcceptedPublication(test::heldFolder(run.gameFolder())).serial, expectedSerial);
  }
}

// A Repair never installs a version below the installed one, even from a
// document of an older publisher that no serial gives away.
TEST(Trust, RepairRechecksOnlyTheInstalledVersionNeverALowerOne) {
  TempDir site;
  publish(site.path(), olderGame(), kVersion102);
  sealWithDevKey(site.path() / "patch", "latest", "game_version=268435458\nupdate_servers=1\n");
  NginxServer server(site.path());
  WorkerRun run;
  // Installed by a launcher that kept no accepted serial.
  writeGame(run.gameFolder(), sampleGame());
  run.setInstalledGameVersion(kVersion103);

  run.task.repair = true;
  run.run(server);
  EXPECT_EQ(run.task.state, UpdateState::ConnectFailed);
  EXPECT_TRUE(run.task.failureCause().starts_with("game version below accepted"))
      << run.task.failureCause();
  EXPECT_NE(run.task.failureCause().find("game version 1.0.2, installed 1.0.3"), std::string::npos)
      << run.task.failureCause();
  EXPECT_FALSE(requested(server.requestLog(2), "checksums"));
  EXPECT_EQ(gameDifference(readGame(run.gameFolder()), sampleGame()), "");
  EXPECT_EQ(run.installedGameVersion(), kVersion103);

  // Without Repair, as ever: the installed version is kept and the game starts.
  run.task.repair = false;
  run.run(server);
  EXPECT_EQ(run.task.state, UpdateState::UpToDate);
  EXPECT_EQ(run.task.statusText(), TextTable::MsgAlreadyLatest);
}

// Documents without the newer keys, as releases made before them are, still
// install; the digest, where given, must be of the right form.
TEST(Trust, OldFormatDocumentsStillInstallAndBadNewValuesAreRefused) {
  struct Case {
    const char* name;
    std::string key;
    std::string value;  // empty: the line is dropped
    UpdateState expected;
  };
  const Case cases[] = {
      {"no digest, serial or expiry", "", "", UpdateState::GameUpdated},
      {"digest in upper case", "checksums_sha256", "", UpdateState::ConnectFailed},
      {"expiry not a number", "expires", "tomorrow", UpdateState::ConnectFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir site;
    publish(site.path(), sampleGame(), kVersion102);
    const std::string published = openWithDevKey(site.path() / "patch", "latest");
    if (c.key.empty()) {
      for (const char* key : {"checksums_sha256", "serial", "expires"}) {
        rewriteLatest(site.path(), key, "");
      }
      EXPECT_EQ(openWithDevKey(site.path() / "patch", "latest").find("serial"), std::string::npos);
    } else if (c.key == "checksums_sha256") {
      const std::size_t at = published.find("checksums_sha256=") + 17;
      std::string digest = published.substr(at, 64);
      for (char& ch : digest) ch = static_cast<char>(std::toupper(ch));
      rewriteLatest(site.path(), c.key, digest);
    } else {
      rewriteLatest(site.path(), c.key, c.value);
    }
    NginxServer server(site.path());
    WorkerRun run;
    run.run(server);
    EXPECT_EQ(run.task.state, c.expected);
    if (c.expected == UpdateState::GameUpdated) {
      EXPECT_EQ(gameDifference(readGame(run.gameFolder()), sampleGame()), "");
      EXPECT_EQ(readAcceptedPublication(test::heldFolder(run.gameFolder())).gameVersion,
                kVersion102);
      // Without a digest to hold it against, the gzip form of the list is
      // not even asked for.
      for (const std::string& line : server.requestLog(1)) {
        EXPECT_EQ(line.find("checksums.txt.gz"), std::string::npos) << line;
      }
    } else {
      EXPECT_TRUE(run.task.failureCause().starts_with("document unreadable"))
          << run.task.failureCause();
    }
  }
}

}  // namespace
}  // namespace solvane::test

namespace solvane::test {
namespace {

// One of the build's two development key pairs.
struct KeyPair {
  fs::path privateKey;
  fs::path publicKey;
};

KeyPair oldKey() {
  return {requiredEnv("SOLVANE_DEV_PRIVATE_KEY"), requiredEnv("SOLVANE_DEV_PUBLIC_KEY")};
}
KeyPair newKey() {
  return {requiredEnv("SOLVANE_DEV_NEXT_PRIVATE_KEY"), requiredEnv("SOLVANE_DEV_NEXT_PUBLIC_KEY")};
}

// A launcher executable carrying `keys`, told apart by `content`.
std::string launcherCarrying(const std::vector<KeyPair>& keys, const std::string& content) {
  std::string record(kKeySetRecordPrefix);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    record += (i == 0 ? "" : ",") + publicKeyFingerprint(readFile(keys[i].publicKey));
  }
  return windowsLauncherImage(record + ";", content);
}

// A release by the publisher's code, signed with `signing`; the published
// documents may also open with `previous`.
void release(const fs::path& site, std::int32_t version, const KeyPair& signing,
             const std::optional<KeyPair>& previous = std::nullopt,
             const std::optional<std::string>& launcher = std::nullopt,
             std::int32_t launcherVersion = 0) {
  TempDir source;
  GameFiles files = sampleGame();
  files["Solvane.exe"] = "game client " + decimal(version);
  writeGame(source.path() / "game", files);
  publisher::ReleaseOptions options;
  options.gameFolder = source.path() / "game";
  options.gameVersion = version;
  options.terms.privateKey = signing.privateKey;
  options.terms.serverFolder = site;
  if (previous) options.terms.previousKeys.push_back(previous->publicKey);
  if (launcher) {
    writeFile(source.path() / "Solvane.exe", *launcher);
    options.launcher = source.path() / "Solvane.exe";
    options.launcherVersion = launcherVersion;
  }
  publisher::publishRelease(options);
}

PublicKeySet keysOf(const std::vector<KeyPair>& pairs) {
  PublicKeySet keys;
  for (const KeyPair& pair : pairs) keys.push_back(readFile(pair.publicKey));
  return keys;
}

std::string installedClient(const WorkerRun& run) {
  return readFile(run.gameFolder() / "Solvane.exe");
}

// The rotation the README describes: a launcher carrying both keys is
// published with the old key; once players run it, releases are signed with
// the new key alone; a later launcher drops the old key. Each launcher is the
// worker with that launcher's key set.
TEST(KeyRotation, PlayersFollowFromTheOldKeyToTheNewOneWithoutALockOut) {
  TempDir site;
  WorkerRun run;
  const std::wstring launcherPath = run.environment.selfUpdate.launcherPath;
  NginxServer server(site.path());

  // The old launcher knows the old key only.
  run.environment.publicKeys = keysOf({oldKey()});
  release(site.path(), kVersion102, oldKey());
  run.run(server);
  ASSERT_EQ(run.task.state, UpdateState::GameUpdated);

  // The transitional launcher, published with the old key, reaches it.
  const std::string transitional = launcherCarrying({oldKey(), newKey()}, "transitional");
  release(site.path(), kVersion103, oldKey(), std::nullopt, transitional,
          build::kLauncherVersion + 1);
  run.run(server);
  ASSERT_EQ(run.task.state, UpdateState::LauncherUpdated);
  EXPECT_EQ(readFile(fs::path(launcherPath)), transitional);
  run.environment.publicKeys = keysOf({oldKey(), newKey()});
  run.run(server);
  ASSERT_EQ(run.task.state, UpdateState::GameUpdated);

  // Signing moves to the new key: the transitional launcher reads it, a
  // launcher that never updated no longer can.
  release(site.path(), kVersion103 + 1, newKey(), oldKey());
  run.run(server);
  ASSERT_EQ(run.task.state, UpdateState::GameUpdated);
  EXPECT_EQ(installedClient(run), "game client " + decimal(kVersion103 + 1));
  {
    // Its own data folder while it lives (XDG_DATA_HOME), the first one's after.
    WorkerRun stale;
    stale.environment.publicKeys = keysOf({oldKey()});
    stale.run(server);
    EXPECT_EQ(stale.task.state, UpdateState::ConnectFailed);
    EXPECT_TRUE(stale.task.failureCause().starts_with("document does not open"))
        << stale.task.failureCause();
  }

  // A later launcher drops the old key; documents of the old key are then refused.
  const std::string next = launcherCarrying({newKey()}, "new key only");
  release(site.path(), kVersion103 + 2, newKey(), std::nullopt, next, build::kLauncherVersion + 2);
  run.run(server);
  ASSERT_EQ(run.task.state, UpdateState::LauncherUpdated);
  EXPECT_EQ(readFile(fs::path(launcherPath)), next);
  run.environment.publicKeys = keysOf({newKey()});
  run.run(server);
  ASSERT_EQ(run.task.state, UpdateState::GameUpdated);
  EXPECT_EQ(installedClient(run), "game client " + decimal(kVersion103 + 2));

  TempDir oldSigned;
  release(oldSigned.path(), kVersion103 + 3, oldKey());
  NginxServer oldServer(oldSigned.path());
  run.run(oldServer);
  EXPECT_EQ(run.task.state, UpdateState::ConnectFailed);
}

// rollback-to: the good content again under a higher version, which a
// launcher that installed the bad one takes like any update.
TEST(Rollback, TheOldContentArrivesAsANewVersion) {
  TempDir site;
  publish(site.path(), olderGame(), kVersion102);
  publish(site.path(), sampleGame(), kVersion103);
  NginxServer server(site.path());
  WorkerRun run;
  run.run(server);
  ASSERT_EQ(run.task.state, UpdateState::GameUpdated);

  publisher::PublicationTerms terms;
  terms.privateKey = requiredEnv("SOLVANE_DEV_PRIVATE_KEY");
  terms.serverFolder = site.path();
  publisher::publishRollback(kVersion102, std::nullopt, terms);
  run.run(server);
  EXPECT_EQ(run.task.state, UpdateState::GameUpdated);
  EXPECT_EQ(run.task.versionText(), L"Version: v1.0.4/v1.0.4");
  GameFiles expected = olderGame();
  EXPECT_EQ(gameDifference(readGame(run.gameFolder()), expected), "");
  EXPECT_EQ(run.installedGameVersion(), kVersion103 + 1);
}

}  // namespace
}  // namespace solvane::test
