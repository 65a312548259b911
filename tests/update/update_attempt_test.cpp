// The update attempt's decisions: patch info, self-update hand-over, shortcut,
// checksum list checks, the wait for a running client, the scan outcome and
// the free-space check. Each case runs the worker against nginx on 127.0.0.1.

#include <gtest/gtest.h>

#include <algorithm>

#include "build_settings.h"
#include "config/launcher_state.h"
#include "core/text_table.h"
#include "core/versions.h"
#include "keys.h"
#include "sealing.h"
#include "update/checksum_list.h"
#include "update_fixture.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;
using SiteChange = std::function<void(const fs::path& site)>;

// Plain substring match, so "checksums.txt" also matches a request for checksums.txt.gz. Callers
// that must tell the two apart search for "checksums.txt?v=".
bool requested(const std::vector<std::string>& log, const std::string& piece) {
  return std::any_of(log.begin(), log.end(), [&](const std::string& line) {
    return line.find(piece) != std::string::npos;
  });
}

fs::path patchFolder(const fs::path& site) { return site / "patch"; }

// fs::remove returns false for a file that is not there, so a case aimed at a file that was not
// published fails instead of testing nothing. The assertion leaves this helper, not the calling
// test.
void removeFromSite(const fs::path& file) { ASSERT_TRUE(fs::remove(file)) << file; }

// The text is held by value because the case table is built before any site exists; sealing
// happens when the case runs. The dev key seals it, so what the launcher objects to is the text
// itself.
SiteChange sealPatchInfo(const std::string& text) {
  return [text](const fs::path& site) { sealWithDevKey(patchFolder(site), "latest", text); };
}

// Bound to 1.0.2, so a case using it must publish that version first.
SiteChange sealChecksums(const std::string& text) {
  return [text](const fs::path& site) { resealChecksumList(site, kVersion102, text); };
}

// Replaces <folder>/<stem>.sig with a valid signature over another text.
void signOtherText(const fs::path& folder, const std::string& stem) {
  // Sealing in a folder of its own leaves the site's body as it was. The signature copied over
  // comes from the same dev key, so it fails for the text it covers, not for its key.
  TempDir other;
  sealWithDevKey(other.path(), stem, "game_version=1\n");
  writeFile(folder / (stem + ".sig"), readFile(other / (stem + ".sig")));
}

struct ConnectCase {
  const char* name;
  // Runs after the release is published, whose files it alters, and before the server starts.
  SiteChange change;
};

// The cases fail at different stages: fetching, opening or verifying, then parsing. All must look
// alike to the player, and none may reach the checksum list or touch what is recorded as
// installed.
TEST(UpdateAttempt, EveryUnusablePatchInfoEndsInCode10WithInstalledVersionShown) {
  const std::string otherKeyDir = "other";
  const std::vector<ConnectCase> cases = {
      {"latest.txt missing",
       [](const fs::path& s) { removeFromSite(patchFolder(s) / "latest.txt"); }},
      {"latest.sig missing",
       [](const fs::path& s) { removeFromSite(patchFolder(s) / "latest.sig"); }},
      {"signature over another text",
       [](const fs::path& s) { signOtherText(patchFolder(s), "latest"); }},
      {"body not sealed",
       [](const fs::path& s) {
         // 268435458 is the number of 1.0.2, the version published here. The text would be
         // acceptable if sealed, so the refusal comes from the missing seal.
         writeFile(patchFolder(s) / "latest.txt", "game_version=268435458\n");
       }},
      {"sealed with another key",
       [](const fs::path& s) {
         // The foreign key pair is needed just while the document is written. The folder goes when
         // the lambda returns, and the files left on the site are well formed but under a key the
         // launcher does not carry.
         TempDir keys;
         publisher::generateKeyPair(keys / "private.pem", keys / "public.pem");
         const auto key = publisher::loadPrivateKey(keys / "private.pem");
         publisher::writeSignedDocument(patchFolder(s), "latest", "game_version=268435458\n",
                                        key.get());
       }},
      {"game_version=0", sealPatchInfo("game_version=0\n")},
      {"game_version=-5", sealPatchInfo("game_version=-5\nlauncher_version=100\n")},
      {"game_version=abc", sealPatchInfo("game_version=abc\n")},
      {"game_version missing", sealPatchInfo("launcher_version=100\n")},
      {"game_version inside a section", sealPatchInfo("[main]\ngame_version=268435458\n")},
      {"line without equals", sealPatchInfo("game_version=268435458\nbroken line\n")},
      {"repeated key", sealPatchInfo("game_version=268435458\ngame_version=268435458\n")},
  };
  for (const ConnectCase& c : cases) {
    TempDir site;
    publish(site.path(), sampleGame(), kVersion102);
    c.change(site.path());
    NginxServer server(site.path());
    WorkerRun run;
    // A version above the published 1.0.2 shows that the left half of the version line is the
    // installed one. The right half stays v0.0.0, since no patch info was accepted to fill it.
    run.setInstalledGameVersion(kVersion103);
    run.run(server);
    EXPECT_EQ(run.task.state, UpdateState::ConnectFailed) << c.name;
    EXPECT_EQ(run.task.statusText(), TextTable::MsgConnectFailed) << c.name;
    EXPECT_EQ(run.task.versionText(), L"Version: v1.0.3/v0.0.0") << c.name;
    // Covers both list forms and the list's signature, whose names all contain this piece.
    EXPECT_FALSE(requested(server.requestLog(1), "checksums")) << c.name;
    EXPECT_FALSE(fs::exists(run.gameFolder() / "unins.ini")) << c.name;
    EXPECT_EQ(run.installedGameVersion(), kVersion103) << c.name;
  }
}

TEST(UpdateAttempt, UnreachableServerEndsInCode10) {
  WorkerRun run;
  // No server is started on the port, so the connection itself fails. With nothing installed and
  // nothing learned from a server, both halves of the version line are zero.
  run.run(std::vector<std::string>{"https://localhost:" + std::to_string(freeLocalPort())});
  EXPECT_EQ(run.task.state, UpdateState::ConnectFailed);
  EXPECT_EQ(run.task.versionText(), L"Version: v0.0.0/v0.0.0");
}

// The body is opened before its signature is asked for, so a body that fails ends the exchange
// with that server after one document.
TEST(UpdateAttempt, BodyThatDoesNotOpenIsNotFollowedBySignatureFetch) {
  TempDir site;
  publish(site.path(), sampleGame(), kVersion102);
  writeFile(patchFolder(site.path()) / "latest.txt", "bm90IHNlYWxlZA==");
  NginxServer server(site.path());
  WorkerRun run;
  run.run(server);
  EXPECT_EQ(run.task.state, UpdateState::ConnectFailed);
  const auto log = server.requestLog(1);
  // Without this check the next one would also pass if the worker had asked for nothing at all.
  EXPECT_TRUE(requested(log, "/patch/latest.txt?v="));
  EXPECT_FALSE(requested(log, "latest.sig"));
}

struct ListCase {
  const char* name;
  SiteChange change;
  // All cases end in the same state, so the text is what tells the failures apart.
  std::wstring_view status;
};

// A list that cannot be loaded outranks a missing signature, as the first case shows by removing
// both. A missing signature, a wrong one and an unusable content follow, each with its own text.
TEST(UpdateAttempt, ChecksumListFailuresAreReportedInTheirOrder) {
  const auto listFile = [](const fs::path& s, const char* name) {
    return versionFolder(s, kVersion102) / name;
  };
  // Has the length and characters of a SHA-256 digest, so the lines built with it are refused for
  // their columns or paths. The four-column lines lack the field that holds 00000000 in the last
  // case; there "../a.pak" climbs out of the game folder and "/b" is absolute.
  const std::string sha(64, 'a');
  const std::vector<ListCase> cases = {
      {"list and signature missing",
       [&](const fs::path& s) {
         removeFromSite(listFile(s, "checksums.txt"));
         removeFromSite(listFile(s, "checksums.sig"));
       },
       TextTable::MsgPatchInfoLoadFailed},
      {"list does not open, signature present",
       [&](const fs::path& s) { writeFile(listFile(s, "checksums.txt"), "AAAA"); },
       TextTable::MsgPatchInfoLoadFailed},
      {"signature missing",
       [&](const fs::path& s) { removeFromSite(listFile(s, "checksums.sig")); },
       TextTable::MsgPatchInfoCertLoadFailed},
      {"signature over another text",
       [&](const fs::path& s) { signOtherText(versionFolder(s, kVersion102), "checksums"); },
       TextTable::MsgPatchInfoCertInvalid},
      {"only four-column lines", sealChecksums("a.pak\t1\t1\t" + sha + "\nb\t1\t1\t" + sha + "\n"),
       TextTable::MsgPatchInfoCorrupted},
      {"only unusable paths",
       sealChecksums("../a.pak\t1\t1\t00000000\t" + sha + "\n/b\t1\t1\t00000000\t" + sha + "\n"),
       TextTable::MsgPatchInfoCorrupted},
  };
  for (const ListCase& c : cases) {
    TempDir site;
    publish(site.path(), sampleGame(), kVersion102);
    // The fixture has to be published first and changed second. Every case starts from a fresh
    // site, so one case's damage cannot reach the next.
    c.change(site.path());
    // The sealed list's own failures: without a gzip form to take instead.
    removeFromSite(listFile(site.path(), "checksums.txt.gz"));
    NginxServer server(site.path());
    WorkerRun run;
    run.run(server);
    EXPECT_EQ(run.task.state, UpdateState::PatchInfoInvalid) << c.name;
    EXPECT_EQ(run.task.statusText(), c.status) << c.name;
    // The patch info was accepted before the list failed, so the right half already shows the
    // published version.
    EXPECT_EQ(run.task.versionText(), L"Version: v0.0.0/v1.0.2") << c.name;
    // The signature is fetched even when the list is already unusable: the
    // last of five requests (the patch info, its signature, the list's gzip
    // form, the list, its signature), logged by nginx after it answered.
    const auto log = server.requestLog(5);
    EXPECT_TRUE(requested(log, "/patch/268435458/checksums.txt?v=")) << c.name;
    EXPECT_TRUE(requested(log, "/patch/268435458/checksums.sig?v=")) << c.name;
    // The list is written to unins.ini after it has been verified, so a refused list leaves no
    // trace in the game folder.
    EXPECT_FALSE(fs::exists(run.gameFolder() / "unins.ini")) << c.name;
    EXPECT_EQ(run.installedGameVersion(), 0) << c.name;
  }
}

struct GzipListCase {
  const char* name;
  SiteChange change;          // of the gzip form of 1.0.2's list
  std::string unusedBecause;  // starts the note; empty: the gzip form is taken
};

// The gzip form is an optional shortcut: whatever is wrong with it, the worker falls back to the
// sealed list and its signature, and leaves a note of the cause in the download summary.
TEST(UpdateAttempt, TakesTheGzipListByItsDigestOrElseTheSealedOne) {
  const auto gzipList = [](const fs::path& s) {
    return versionFolder(s, kVersion102) / "checksums.txt.gz";
  };
  const auto listText = [](const fs::path& s) {
    return openWithDevKey(versionFolder(s, kVersion102), "checksums");
  };
  const std::vector<GzipListCase> cases = {
      {"as published", [](const fs::path&) {}, ""},
      {"absent", [&](const fs::path& s) { removeFromSite(gzipList(s)); }, "HTTP status 404: "},
      {"another list",
       [&](const fs::path& s) {
         std::string text = listText(s);
         // The first tab ends the first path, so a list starting "a.pak" would now start "a.pakx".
         // The result is still sound gzip holding a readable list, which leaves the digest as the
         // thing that exposes it.
         text.insert(text.find('\t'), "x");
         writeFile(gzipList(s), gzipped(text));
       },
       "digest mismatch: "},
      {"not gzip", [&](const fs::path& s) { writeFile(gzipList(s), listText(s)); }, "unpack: "},
      {"cut short",
       [&](const fs::path& s) {
         const std::string packed = gzipped(listText(s));
         // A gzip member ends with a four-byte checksum and a four-byte length. Dropping four
         // bytes takes the length but leaves the compressed data whole, so the full text could be
         // unpacked and must still be refused.
         writeFile(gzipList(s), packed.substr(0, packed.size() - 4));
       },
       "unpack: "},
      {"unpacks past the list's limit",
       [&](const fs::path& s) { writeFile(gzipList(s), gzipBomb()); }, "unpack: "},
      {"not gzip after the list",
       [&](const fs::path& s) { writeFile(gzipList(s), gzipped(listText(s)) + "trailing bytes"); },
       "unpack: "},
      // Whole gzip that unpacks within the text's limit, but packed bytes
      // past their own: refused by size as they arrive.
      {"larger than the limit",
       [&](const fs::path& s) {
         // Content that does not compress stays about as large when packed, so 4096 bytes above
         // the limit before packing is still above it afterwards.
         writeFile(gzipList(s),
                   gzipped(incompressible(
                       static_cast<std::size_t>(kMaxChecksumListGzipBytes) + 4096, 7)));
       },
       "response too large: "},
  };
  for (const GzipListCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir site;
    publish(site.path(), sampleGame(), kVersion102);
    c.change(site.path());
    NginxServer server(site.path());
    WorkerRun run;
    run.run(server);
    // A server can only make the launcher slower: every case installs.
    EXPECT_EQ(run.task.state, UpdateState::GameUpdated);
    EXPECT_EQ(gameDifference(readGame(run.gameFolder()), sampleGame()), "");
    const auto log = server.requestLog(4);
    EXPECT_TRUE(requested(log, "/patch/268435458/checksums.txt.gz?v="));
    // Both parts are required: the sealed list may not be used without its signature.
    const bool sealedFetched = requested(log, "/patch/268435458/checksums.txt?v=") &&
                               requested(log, "/patch/268435458/checksums.sig?v=");
    const std::string summary = run.task.downloadSummary();
    if (c.unusedBecause.empty()) {
      EXPECT_FALSE(requested(log, "/patch/268435458/checksums.txt?v="));
      EXPECT_FALSE(requested(log, "/patch/268435458/checksums.sig?v="));
      EXPECT_EQ(summary.find("checksum list"), std::string::npos) << summary;
    } else {
      EXPECT_TRUE(sealedFetched);
      // The note must open the summary and give the cause, for example "digest mismatch: " for the
      // altered list. The check after it makes sure the note also names the file concerned.
      EXPECT_TRUE(summary.starts_with("checksum list gzip form not used: " + c.unusedBecause))
          << summary;
      EXPECT_NE(summary.find("/patch/268435458/checksums.txt.gz"), std::string::npos) << summary;
    }
  }
}

struct ShortcutCase {
  const char* name;
  // 0 leaves the installed version unrecorded.
  std::int32_t installed;
  bool repair;
  bool gameInstalled;  // the published files already lie in the game folder, else the client only
  std::wstring_view status;
  const wchar_t* versionLine;
  std::int32_t recordedVersion;
  bool listFetched;
};

// Without Repair, an installed version at or above the published one skips the list, provided the
// client is there. Otherwise every file is checked, and finding them all intact gives a different
// text. The last case shows that such a check records 1.0.2 although the version line still starts
// with v0.0.0.
TEST(UpdateAttempt, ShortcutAndFullCheckWithoutDownloads) {
  const std::vector<ShortcutCase> cases = {
      {"same version", kVersion102, false, false, TextTable::MsgAlreadyLatest,
       L"Version: v1.0.2/v1.0.2", kVersion102, false},
      {"newer installed: no downgrade", kVersion103, false, false, TextTable::MsgAlreadyLatest,
       L"Version: v1.0.3/v1.0.3", kVersion103, false},
      {"same version with repair", kVersion102, true, true, TextTable::MsgCheckedUpToDate,
       L"Version: v1.0.2/v1.0.2", kVersion102, true},
      {"older installed, files intact", 0, false, true, TextTable::MsgCheckedUpToDate,
       L"Version: v0.0.0/v1.0.2", kVersion102, true},
  };
  for (const ShortcutCase& c : cases) {
    TempDir site;
    publish(site.path(), sampleGame(), kVersion102);
    NginxServer server(site.path());
    WorkerRun run;
    if (c.installed != 0) run.setInstalledGameVersion(c.installed);
    const GameFiles game = sampleGame();
    // The shortcut cases hold the client alone. If the worker checked the files after all, it
    // would find the others missing and download them, and the expectations below would fail.
    writeGame(run.gameFolder(),
              c.gameInstalled ? game : GameFiles{{"Solvane.exe", game.at("Solvane.exe")}});
    run.task.repair = c.repair;
    run.run(server);
    EXPECT_EQ(run.task.state, UpdateState::UpToDate) << c.name;
    EXPECT_EQ(run.task.statusText(), c.status) << c.name;
    EXPECT_EQ(run.task.versionText(), c.versionLine) << c.name;
    EXPECT_EQ(run.installedGameVersion(), c.recordedVersion) << c.name;
    // The final text is shown for one pause before the code is set.
    ASSERT_EQ(run.pauses.size(), 1u) << c.name;
    EXPECT_EQ(run.pauses[0].status, c.status) << c.name;
    // The closing state is set after the pause, so the text stays visible before the attempt
    // counts as finished.
    EXPECT_NE(run.pauses[0].state, UpdateState::UpToDate) << c.name;
    const auto log = server.requestLog(c.listFetched ? 4 : 2);
    // Matches the gzip form as well, so a list fetched either way counts.
    EXPECT_EQ(requested(log, "checksums.txt"), c.listFetched) << c.name;
    EXPECT_FALSE(requested(log, "/files/")) << c.name;
  }
}

// What an uninstall stopped half way, or a player, leaves: the recorded
// version is current but the client is gone. The start checks every file and
// installs what is missing instead of claiming an installed game.
TEST(UpdateAttempt, AMissingClientSendsACurrentVersionThroughTheWholeCheck) {
  struct Case {
    const char* name;
    GameFiles present;
  };
  GameFiles allButClient = sampleGame();
  allButClient.erase("Solvane.exe");
  const std::vector<Case> cases = {{"empty folder", {}},
                                   {"every file but the client", allButClient}};
  for (const Case& c : cases) {
    TempDir site;
    publish(site.path(), sampleGame(), kVersion102);
    NginxServer server(site.path());
    WorkerRun run;
    // Equal to the published version, so with the client present this run would take the shortcut.
    run.setInstalledGameVersion(kVersion102);
    writeGame(run.gameFolder(), c.present);
    run.run(server);
    // One missing file is enough to make the outcome an update rather than "up to date".
    EXPECT_EQ(run.task.state, UpdateState::GameUpdated) << c.name;
    EXPECT_EQ(gameDifference(readGame(run.gameFolder()), sampleGame()), "") << c.name;
    EXPECT_EQ(run.installedGameVersion(), kVersion102) << c.name;
    EXPECT_TRUE(requested(server.requestLog(4), "checksums.txt")) << c.name;
  }
}

struct LauncherCase {
  const char* name;
  std::int32_t published;
  std::int32_t recorded;  // launcher_version in launcher.ini; 0: none
  // Also a tripwire where no launcher update is expected: fetching the tampered file would end in
  // LauncherUpdateFailed instead of GameUpdated.
  bool corruptOnServer;
  UpdateState expected;
};

// An update is due when the published version is above the running one. With built + 1 published
// and built - 1 recorded, the running version is built, so it is installed. With built + 2
// published and built + 3 recorded, it is not.
TEST(UpdateAttempt, NewerLauncherIsInstalledFirstAndItsFailureEndsTheAttempt) {
  // The running launcher is the higher of launcher.ini's launcher_version and
  // the version built into it.
  const std::int32_t built = build::kLauncherVersion;
  const std::vector<LauncherCase> cases = {
      {"newer launcher installed", built + 1, 0, false, UpdateState::LauncherUpdated},
      {"newer launcher fails its digest", built + 1, 0, true, UpdateState::LauncherUpdateFailed},
      {"first run, the built-in version published", built, 0, true, UpdateState::GameUpdated},
      {"an older launcher recorded, the built-in one published", built, built - 1, true,
       UpdateState::GameUpdated},
      {"a newer launcher recorded than published", built + 2, built + 3, true,
       UpdateState::GameUpdated},
      {"recorded older than published and built", built + 1, built - 1, false,
       UpdateState::LauncherUpdated},
      {"older launcher version", 100, 0, true, UpdateState::GameUpdated},
  };
  for (const LauncherCase& c : cases) {
    TempDir site;
    publish(site.path(), sampleGame(), kVersion102, "new launcher", c.published);
    // Done after publishing, so the file no longer matches what the release says about it.
    if (c.corruptOnServer) writeFile(patchFolder(site.path()) / "Solvane.exe", "tampered");
    NginxServer server(site.path());
    WorkerRun run;
    if (c.recorded > 0) {
      fs::create_directories(run.gameFolder());
      writeLauncherVersion(heldFolder(run.gameFolder()), c.recorded);
    }
    run.run(server);
    EXPECT_EQ(run.task.state, c.expected) << c.name;
    const auto log = server.requestLog(3);
    // The escaped slash decodes to patch/Solvane.exe on the server.
    const bool launcherFetched = c.expected != UpdateState::GameUpdated;
    EXPECT_EQ(requested(log, "/patch%2FSolvane.exe"), launcherFetched) << c.name;
    const bool gameLookedAt = c.expected == UpdateState::GameUpdated;
    EXPECT_EQ(requested(log, "checksums.txt"), gameLookedAt) << c.name;
    // Either launcher outcome ends the attempt before the game is looked at, so the list is not
    // recorded. The game waits for the next start.
    EXPECT_EQ(fs::exists(run.gameFolder() / "unins.ini"), gameLookedAt) << c.name;
    if (c.expected == UpdateState::LauncherUpdateFailed) {
      EXPECT_EQ(run.task.statusText(), TextTable::MsgLauncherUpdateFailed);
      ASSERT_FALSE(run.pauses.empty());
      // Unlike the up-to-date outcome, the failure state is already set while its text is shown.
      EXPECT_EQ(run.pauses.back().state, UpdateState::LauncherUpdateFailed);
      EXPECT_EQ(run.pauses.back().status, TextTable::MsgLauncherUpdateFailed);
    }
  }
}

TEST(UpdateAttempt, WaitsForTheRunningClientThenChangesItsPlea) {
  TempDir site;
  publish(site.path(), sampleGame(), kVersion102);
  NginxServer server(site.path());
  WorkerRun run;
  RunningClient game(run);
  std::vector<UpdateState> statesAtCheck;
  // Copied before it is replaced. Calling run.environment.gameRunning from inside the new function
  // would call that function again without end.
  const auto running = run.environment.gameRunning;
  run.environment.gameRunning = [&] {
    statesAtCheck.push_back(run.task.state);
    return running();
  };
  // Two passes more than the 16 that show the first text, so passes 0 to 15 and passes 16 and 17
  // cover both.
  constexpr std::size_t kPassesUntilClosed = 18;
  run.onPause = [&] {
    // Nothing is recorded or scanned while the client runs.
    if (run.task.state == UpdateState::WaitingForGame) {
      EXPECT_FALSE(fs::exists(run.gameFolder() / "unins.ini"));
    }
    // The client stops during the 18th pause. That pause still counts as waiting, and the check
    // after it finds the client gone.
    if (run.pauses.size() == kPassesUntilClosed) game.stop();
  };
  run.run(server);

  EXPECT_EQ(run.task.state, UpdateState::GameUpdated);
  EXPECT_EQ(gameDifference(readGame(run.gameFolder()), sampleGame()), "");
  // Guards the indexing below. More pauses may follow once the wait is over, so the count is a
  // lower bound.
  ASSERT_GE(run.pauses.size(), kPassesUntilClosed);
  for (std::size_t pass = 0; pass < kPassesUntilClosed; ++pass) {
    EXPECT_EQ(run.pauses[pass].state, UpdateState::WaitingForGame) << pass;
    EXPECT_EQ(run.pauses[pass].status,
              pass < 16 ? TextTable::MsgGameRunning : TextTable::MsgCloseGameManually)
        << pass;
  }
  // The wait begins once the list is verified, and ends when the client is gone.
  ASSERT_EQ(statesAtCheck.size(), kPassesUntilClosed + 1);
  EXPECT_EQ(statesAtCheck.front(), UpdateState::FetchingChecksums);
}

TEST(UpdateAttempt, UnreadableLocalFileEndsInCode12AfterTheScan) {
  TempDir site;
  publish(site.path(), sampleGame(), kVersion102);
  NginxServer server(site.path());
  WorkerRun run;
  writeGame(run.gameFolder(), sampleGame());
  // The content differs from the published file, so a readable copy would be downloaded again.
  // That no file is requested shows an unreadable file is reported, not replaced.
  writeFile(run.gameFolder() / "empty.txt", "stale and unreadable");
  const int outcome = runWhileUnreadable(run.gameFolder() / "empty.txt", [&] {
    run.run(server);
    // The callback hands back a single number, so a wrong text is turned into 200, which cannot
    // equal the expected state.
    if (run.task.statusText() != TextTable::MsgSomeFilesUnchecked) return 200;
    return static_cast<int>(run.task.state.load());
  });
  EXPECT_EQ(outcome, static_cast<int>(UpdateState::LocalCheckFailed));
  EXPECT_FALSE(requested(server.requestLog(4), "/files/"));
}

// Two files whose content packs small: the unpack, not the download, needs the room.
GameFiles twoCompressibleFiles() {
  std::string a;
  std::string b;
  // Lines are 9 or 10 bytes and repeat every 100 lines, or 990 bytes. a.pak comes to exactly
  // 1,000,000 bytes and b.pak to 2,000,000, so a formula that mixes up the two sizes gives a
  // different answer.
  for (int i = 0; a.size() < 1000000; ++i) a += "a line " + std::to_string(i % 100) + "\n";
  for (int i = 0; b.size() < 2000000; ++i) b += "b line " + std::to_string(i % 100) + "\n";
  return {{"a.pak", a}, {"b.pak", b}};
}

struct SpaceCase {
  const char* name;
  GameFiles installed;  // in the game folder before the run
  // What the download needs at its peak, from the listed sizes (s) and
  // archive sizes (d) of a.pak and b.pak; nullopt: the query fails.
  std::function<std::optional<std::int64_t>(const ChecksumEntry& a, const ChecksumEntry& b)> needed;
  // Added to the need to give the free space: 0 offers exactly the need, 1 a single byte above it.
  std::int64_t beyondNeeded;
  UpdateState expected;
};

// Free space must exceed the need, so equality is refused. A fresh install needs 3,000,000 bytes
// plus b.pak's archive; an update of b.pak needs 2,000,000 plus that archive.
TEST(UpdateAttempt, FreeSpaceMustHoldEachUnpackBesideTheOldFile) {
  const GameFiles game = twoCompressibleFiles();
  GameFiles oldB = game;
  // Same length as the new b.pak, so the update adds nothing to the final size. The full size is
  // needed all the same, because the old bytes are not freed until the new file is complete.
  oldB["b.pak"] = std::string(game.at("b.pak").size(), 'o');
  GameFiles shortB = game;
  // Here the file grows by 1,999,999 bytes, yet the need is the same as for the same-size update:
  // the old file's size plays no part.
  shortB["b.pak"] = "o";
  // A fresh install holds a.pak in place while b.pak's archive and content arrive.
  const auto fresh = [](const ChecksumEntry& a, const ChecksumEntry& b) {
    // The first operand is 64-bit, which makes the whole sum 64-bit.
    return std::optional<std::int64_t>(std::int64_t{a.size} + b.downloadSize + b.size);
  };
  // An update of b.pak keeps the old b.pak until the new one has been unpacked.
  const auto onlyB = [](const ChecksumEntry&, const ChecksumEntry& b) {
    return std::optional<std::int64_t>(std::int64_t{b.downloadSize} + b.size);
  };
  // The old check: room for the archives only.
  const auto archivesOnly = [](const ChecksumEntry& a, const ChecksumEntry& b) {
    return std::optional<std::int64_t>(std::int64_t{a.downloadSize} + b.downloadSize);
  };
  const auto queryFails = [](const ChecksumEntry&, const ChecksumEntry&) {
    return std::optional<std::int64_t>();
  };
  const std::vector<SpaceCase> cases = {
      {"fresh install, equal", {}, fresh, 0, UpdateState::LocalCheckFailed},
      {"fresh install, one byte more", {}, fresh, 1, UpdateState::GameUpdated},
      {"fresh install, room for the archives only",
       {},
       archivesOnly,
       1,
       UpdateState::LocalCheckFailed},
      {"same-size update, equal", oldB, onlyB, 0, UpdateState::LocalCheckFailed},
      {"same-size update, one byte more", oldB, onlyB, 1, UpdateState::GameUpdated},
      {"growing update, one byte more", shortB, onlyB, 1, UpdateState::GameUpdated},
      {"query fails", {}, queryFails, 0, UpdateState::LocalCheckFailed},
  };
  for (const SpaceCase& c : cases) {
    TempDir site;
    publish(site.path(), game, kVersion102);
    const auto entries =
        parseChecksumLines(openWithDevKey(versionFolder(site.path(), kVersion102), "checksums"));
    // The formulas take the entries by position, so the count and the order are settled before
    // they are used.
    ASSERT_EQ(entries.size(), 2u);
    ASSERT_EQ(entries[0].path, "a.pak");
    const auto needed = c.needed(entries[0], entries[1]);
    NginxServer server(site.path());
    WorkerRun run;
    writeGame(run.gameFolder(), c.installed);
    // Left empty, this makes the free-space query fail, which must be treated like too little
    // room.
    run.freeBytes.reset();
    if (needed) run.freeBytes = static_cast<std::uint64_t>(*needed + c.beyondNeeded);
    // Stays empty if the worker never asks for the free space, and the comparison with
    // CheckingIntegrity then fails.
    std::optional<UpdateState> stateAtQuery;
    const auto query = run.environment.freeBytes;
    run.environment.freeBytes = [&](const std::wstring& folder) {
      stateAtQuery = run.task.state;
      return query(folder);
    };
    run.run(server);
    EXPECT_EQ(run.task.state, c.expected) << c.name;
    EXPECT_EQ(stateAtQuery, UpdateState::CheckingIntegrity) << c.name;
    // The list is recorded before the scan, whatever follows.
    EXPECT_EQ(run.uninsLines().size(), game.size()) << c.name;
    if (c.expected == UpdateState::LocalCheckFailed) {
      EXPECT_EQ(run.task.statusText(), TextTable::MsgDiskSpaceLow) << c.name;
      EXPECT_EQ(run.task.versionText(), L"Version: v0.0.0/v1.0.2") << c.name;
      EXPECT_EQ(run.installedGameVersion(), 0) << c.name;
      // The refusal comes before any change, so old or partial files are left exactly as they
      // were.
      EXPECT_EQ(gameDifference(readGame(run.gameFolder()), c.installed), "") << c.name;
    } else {
      EXPECT_EQ(gameDifference(readGame(run.gameFolder()), game), "") << c.name;
      // The progress total stays the download's size.
      std::int64_t downloadBytes = 0;
      // Adds up the archives of files that are absent or differ: both for a fresh install, b.pak's
      // alone for an update. The space for unpacking must not leak into the progress total.
      for (const ChecksumEntry& entry : entries) {
        if (!c.installed.contains(entry.path) ||
            c.installed.at(entry.path) != game.at(entry.path)) {
          downloadBytes += entry.downloadSize;
        }
      }
      EXPECT_EQ(run.task.bytesTotal, downloadBytes) << c.name;
    }
  }
}

}  // namespace
}  // namespace solvane::test
