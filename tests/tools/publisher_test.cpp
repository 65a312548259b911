// The solvane-publish command: key pairs, releases and their verification,
// cross-checked with the openssl and gzip commands.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "keys.h"
#include "publisher_fixture.h"
#include "release.h"
#include "sealing.h"
#include "support/test_support.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;

TEST_F(Publisher, MakesAPrivateRsaKeyPairAndNeverOverwritesOne) {
  const Outcome made = publish("keygen " + q(privateKey) + " " + q(publicKey));
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // The exact size of a 2048-bit public key in PEM with exponent 65537: 294 bytes of DER give 392
  // base64 characters on 7 lines, 399 bytes with line feeds, plus 27 for the header line and 25
  // for the footer line.
  EXPECT_EQ(fs::file_size(publicKey), 451u);
  const std::string text =
      commandOutput("openssl pkey -pubin -in " + hq(publicKey) + " -text_pub -noout");
  EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos) << text;
  EXPECT_NE(text.find("Exponent: 65537"), std::string::npos) << text;
  // openssl derives the public key from the private one. Equal bytes show that the two files
  // belong together and that the PEM text is laid out as openssl writes it.
  EXPECT_EQ(commandOutput("openssl pkey -in " + hq(privateKey) + " -pubout"), readFile(publicKey));

  const std::string before = readFile(privateKey);
  // Only the private key's path is taken this time. The command must notice that before it writes
  // anything, so other.pem must not appear either.
  const Outcome again = publish("keygen " + q(privateKey) + " " + q(work / "other.pem"));
  EXPECT_NE(again.exitCode, 0);
  EXPECT_NE(again.err.find(privateKey.string()), std::string::npos) << again.err;
  EXPECT_EQ(readFile(privateKey), before);
  EXPECT_FALSE(fs::exists(work / "other.pem"));
}

TEST_F(Publisher, ReleaseOpensWithOpensslAndCarriesEveryFile) {
  ASSERT_EQ(publish("keygen " + q(privateKey) + " " + q(publicKey)).exitCode, 0);
  const fs::path game = work / "game";
  std::string big;
  for (int i = 0; big.size() < 200000; ++i) big += std::to_string(i) + ",";
  writeFile(game / "Solvane.exe", "client");
  writeFile(game / "data" / "a b.pak", big);
  writeFile(game / utf8Path("d\xc3\xa4ta/\xe6\x96\x87.txt"), "non-ASCII");
  writeFile(game / "empty", "");
  const fs::path launcher = launcherFile("launcher.exe", "launcher 1.16");
  const Outcome released = publish(releaseArguments(game, "1.0.2") + " --launcher " + q(launcher) +
                                   " --launcher-version 1.16");
  ASSERT_EQ(released.exitCode, 0) << released.err;

  const fs::path version = site / "patch" / "268435458";
  const std::string list = opensslOpen(version, "checksums");
  writeFile(work / "list", list);
  writeFile(work / "index", opensslOpen(version, "chunks"));
  const std::string launcherSha = commandOutput("sha256sum " + hq(launcher)).substr(0, 64);
  const std::string latest = opensslOpen(site / "patch", "latest");
  EXPECT_EQ(withoutTerms(latest),
            "game_version=268435458\nlauncher_version=116\nlauncher_checksum=" + launcherSha +
                "\nlauncher_size=" + std::to_string(fs::file_size(launcher)) +
                "\nupdate_servers=1\nchecksums_sha256=" +
                commandOutput("sha256sum " + hq(work / "list")).substr(0, 64) + "\nchunks_sha256=" +
                commandOutput("sha256sum " + hq(work / "index")).substr(0, 64) + "\n");
  // A first serial is the time of publication; the patch info is valid for a week.
  const long long serial = numberIn(latest, "serial");
  EXPECT_GT(serial, 1700000000);
  EXPECT_EQ(numberIn(latest, "expires") - serial, 7 * 86400);
  EXPECT_EQ(readFile(site / "patch" / "Solvane.exe"), readFile(launcher));

  ASSERT_GT(list.size(), 245u);  // several sealed blocks
  // Every line against the archive as gzip and sha256sum see it.
  int lines = 0;
  for (const auto& [path, content] : std::vector<std::pair<std::string, std::string>>{
           {"Solvane.exe", "client"},
           {"data/a b.pak", big},
           {"d\xc3\xa4ta/\xe6\x96\x87.txt", "non-ASCII"},
           {"empty", ""}}) {
    const fs::path archive = version / "files" / utf8Path(path + ".gz");
    EXPECT_EQ(commandOutput("gzip -dc " + hq(archive)), content) << path;
    const std::string crc =
        commandOutput("gzip -lv " + hq(archive) + " | awk 'NR == 2 { print toupper($2) }'");
    const std::string line = path + "\t" + std::to_string(content.size()) + "\t" +
                             std::to_string(fs::file_size(archive)) + "\t" + crc.substr(0, 8) +
                             "\t" + commandOutput("sha256sum " + hq(archive)).substr(0, 64) + "\n";
    EXPECT_NE(list.find(line), std::string::npos) << line;
    ++lines;
  }
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), lines);
  // Beside the sealed list, the same text as gzip, as the gzip command reads it.
  EXPECT_EQ(commandOutput("gzip -dc " + hq(version / "checksums.txt.gz")), list);

  const Outcome verified = publish("verify --key " + q(publicKey) + " --dir " + q(site));
  EXPECT_EQ(verified.exitCode, 0) << verified.err;
  EXPECT_NE(verified.out.find("4 files verified"), std::string::npos) << verified.out;
}

TEST_F(Publisher, NewVersionKeepsOlderOnesAndThePublishedLauncher) {
  ASSERT_EQ(publish("keygen " + q(privateKey) + " " + q(publicKey)).exitCode, 0);
  writeFile(work / "game" / "a.pak", "first");
  ASSERT_EQ(publish(releaseArguments(work / "game", "1.0.2") + " --launcher " +
                    q(launcherFile("launcher.exe", "launcher")) + " --launcher-version 116")
                .exitCode,
            0);
  const long long firstSerial = numberIn(opensslOpen(site / "patch", "latest"), "serial");
  writeFile(work / "game" / "a.pak", "second");
  const Outcome second = publish(releaseArguments(work / "game", "268435459"));
  ASSERT_EQ(second.exitCode, 0) << second.err;

  EXPECT_EQ(commandOutput("gzip -dc " + hq(site / "patch/268435458/files/a.pak.gz")), "first");
  EXPECT_EQ(commandOutput("gzip -dc " + hq(site / "patch/268435459/files/a.pak.gz")), "second");
  const std::string latest = opensslOpen(site / "patch", "latest");
  EXPECT_TRUE(latest.starts_with("game_version=268435459\nlauncher_version=116\n")) << latest;
  EXPECT_GT(numberIn(latest, "serial"), firstSerial);
  EXPECT_EQ(publish("verify --key " + q(publicKey) + " --dir " + q(site)).exitCode, 0);

  const Outcome again = publish(releaseArguments(work / "game", "1.0.3"));
  EXPECT_NE(again.exitCode, 0);
  EXPECT_NE(again.err.find("already published"), std::string::npos) << again.err;
}

// Every file below the folder with its content, to tell that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // The map sorts by path, so the order in which the folder is walked does not matter. The keys
  // include the folder's own path, so only snapshots of the same folder can be compared.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Folders get an entry too, so an empty folder left behind by a refused release also counts as
    // a change.
    files[entry.path().string()] = entry.is_regular_file() ? readFile(entry.path()) : "<folder>";
  }
  return files;
}

// The launcher installs only versions above the ones it has accepted, so a
// release at or below the published one would reach nobody.
TEST_F(Publisher, RefusesVersionsAndSerialsNotAboveThePublishedOnes) {
  ASSERT_EQ(publish("keygen " + q(privateKey) + " " + q(publicKey)).exitCode, 0);
  writeFile(work / "game" / "a.pak", "x");
  const std::string launcher =
      " --launcher " + q(launcherFile("launcher.exe", "launcher")) + " --launcher-version ";
  ASSERT_EQ(publish(releaseArguments(work / "game", "1.0.3") + launcher + "1.16").exitCode, 0);
  const long long serial = numberIn(opensslOpen(site / "patch", "latest"), "serial");

  struct Case {
    const char* name;
    std::string version;
    std::string extraArguments;
    std::string mentioned;
  };
  const Case refused[] = {
      {"older game version", "1.0.2", "",
       "game version 1.0.2 is not above the published 1.0.3 (rollback-to"},
      {"same game version", "1.0.3", "", "already published"},
      {"same launcher version", "1.0.4", launcher + "1.16",
       "launcher version 1.16 is not above the published 1.16"},
      {"older launcher version", "1.0.4", launcher + "1.15",
       "launcher version 1.15 is not above the published 1.16"},
      {"same serial", "1.0.4", " --serial " + std::to_string(serial),
       "serial " + std::to_string(serial) + " is not above the published"},
      {"lower serial", "1.0.4", " --serial 5", "serial 5 is not above the published"},
  };
  const auto before = snapshot(site);
  for (const Case& c : refused) {
    const Outcome outcome = publish(releaseArguments(work / "game", c.version) + c.extraArguments);
    EXPECT_EQ(outcome.exitCode, 1) << c.name;
    EXPECT_NE(outcome.err.find(c.mentioned), std::string::npos) << c.name << ": " << outcome.err;
    EXPECT_EQ(snapshot(site), before) << c.name;
  }
  // Rolling back is a release of its own now (rollback-to).
  EXPECT_EQ(publish(releaseArguments(work / "game", "1.0.2") + " --allow-rollback").exitCode, 2);

  const Outcome higher = publish(releaseArguments(work / "game", "1.0.4") + " --serial " +
                                 std::to_string(serial + 10));
  ASSERT_EQ(higher.exitCode, 0) << higher.err;
  EXPECT_EQ(numberIn(opensslOpen(site / "patch", "latest"), "serial"), serial + 10);

  // A patch info this key did not make cannot be compared with.
  TempDir otherKeys;
  ASSERT_EQ(publish("keygen " + q(otherKeys / "private.pem") + " " + q(otherKeys / "public.pem"))
                .exitCode,
            0);
  const auto published = snapshot(site);
  const Outcome foreign = publish("release --game " + q(work / "game") + " --version 1.0.9 --key " +
                                  q(otherKeys / "private.pem") + " --out " + q(site));
  EXPECT_EQ(foreign.exitCode, 1);
  EXPECT_NE(foreign.err.find("latest.txt: does not open and verify with this key"),
            std::string::npos)
      << foreign.err;
  EXPECT_EQ(snapshot(site), published);
}

TEST_F(Publisher, RefusesAKeyThatIsNotRsa) {
  writeFile(work / "game" / "a.pak", "x");
  // The elliptic-curve key is put at the path that releaseArguments() passes as --key.
  ASSERT_EQ(runCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                       hq(privateKey) + " 2>/dev/null"),
            0);
  const Outcome refused = publish(releaseArguments(work / "game", "1.0.2"));
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_NE(refused.err.find("RSA"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(site / "patch" / "latest.txt"));
}

// One way to damage a published site. `damage` receives the site's folder, and `reported` is a
// piece of the error that verify must print.
struct DamageCase {
  const char* name;
  std::function<void(const fs::path& site)> damage;
  std::string reported;
};

// The stored chunk of a file whose content is one chunk.
fs::path storedChunkOf(const fs::path& site, const std::string& content) {
  const std::string sha = commandOutput("printf %s " + shellQuote(content) + " | sha256sum");
  return site / "patch" / "chunks" / sha.substr(0, 2) / (sha.substr(0, 64) + ".gz");
}

TEST_F(Publisher, VerifyReportsEveryKindOfDamage) {
  ASSERT_EQ(publish("keygen " + q(privateKey) + " " + q(publicKey)).exitCode, 0);
  writeFile(work / "game" / "a.pak", std::string(5000, 'a'));
  writeFile(work / "game" / "b" / "c.pak", "c");
  ASSERT_EQ(publish(releaseArguments(work / "game", "1.0.2") + " --launcher " +
                    q(launcherFile("launcher.exe", "launcher")) + " --launcher-version 116")
                .exitCode,
            0);
  const fs::path clean = work / "clean";
  fs::copy(site, clean, fs::copy_options::recursive);
  const fs::path version = fs::path("patch") / "268435458";
  const auto reseal = [this](const fs::path& folder, const std::string& text) {
    const auto key = publisher::loadPrivateKey(privateKey);
    publisher::writeSignedDocument(folder, "checksums", text, key.get());
  };
  const std::vector<DamageCase> cases = {
      {"archive changed",
       [&](const fs::path& s) { writeFile(s / version / "files/a.pak.gz", "junk"); },
       "a.pak.gz: 4 bytes"},
      {"archive missing", [&](const fs::path& s) { fs::remove(s / version / "files/b/c.pak.gz"); },
       "c.pak.gz: missing"},
      {"launcher changed", [&](const fs::path& s) { writeFile(s / "patch/Solvane.exe", "other"); },
       "launcher_checksum"},
      {"patch info signature missing",
       [&](const fs::path& s) { fs::remove(s / "patch/latest.sig"); }, "latest.sig"},
      {"list signature over other text",
       [&](const fs::path& s) {
         const auto key = publisher::loadPrivateKey(privateKey);
         writeFile(s / version / "checksums.sig", publisher::signDocument("other", key.get()));
       },
       "checksums.sig"},
      {"list names the wrong content",
       [&](const fs::path& s) {
         const std::string sha = commandOutput("sha256sum " + hq(s / version / "files/b/c.pak.gz"));
         const auto size = std::to_string(fs::file_size(s / version / "files/b/c.pak.gz"));
         reseal(s / version, "b/c.pak\t1\t" + size + "\tDEADBEEF\t" + sha.substr(0, 64) + "\n");
       },
       "the list says 1 bytes, DEADBEEF"},
      {"archive cut short but listed",
       [&](const fs::path& s) {
         const fs::path archive = s / version / "files/a.pak.gz";
         fs::resize_file(archive, fs::file_size(archive) - 4);
         const std::string sha = commandOutput("sha256sum " + hq(archive));
         reseal(s / version, "a.pak\t5000\t" + std::to_string(fs::file_size(archive)) +
                                 "\t00000000\t" + sha.substr(0, 64) + "\n");
       },
       "not a complete gzip archive"},
      {"list signed but not the one the patch info names",
       [&](const fs::path& s) {
         const std::string list = opensslOpen(s / version, "checksums");
         reseal(s / version, list + "\n");
       },
       "checksums.txt: not the list latest.txt names by checksums_sha256"},
      {"patch info expired",
       [&](const fs::path& s) {
         const auto key = publisher::loadPrivateKey(privateKey);
         std::string latest = withoutTerms(opensslOpen(s / "patch", "latest"));
         publisher::writeSignedDocument(s / "patch", "latest", latest + "serial=1\nexpires=1000\n",
                                        key.get());
       },
       "latest.txt: expired"},
      {"list line unusable",
       [&](const fs::path& s) { reseal(s / version, "../a.pak\t1\t1\t00000000\tab\n"); }, "line 1"},
      {"a listed name that looks like a short name",
       [&](const fs::path& s) { reseal(s / version, "LONGFI~1.PAK\t1\t1\t00000000\tab\n"); },
       "line 1: not a usable entry"},
      {"one file listed twice in another letter case",
       [&](const fs::path& s) {
         const fs::path archive = s / version / "files/b/c.pak.gz";
         const std::string line =
             "\t1\t" + std::to_string(fs::file_size(archive)) + "\t" +
             commandOutput("gzip -lv " + hq(archive) + " | awk 'NR == 2 { print toupper($2) }'")
                 .substr(0, 8) +
             "\t" + commandOutput("sha256sum " + hq(archive)).substr(0, 64);
         reseal(s / version, "b/c.pak" + line + "\nB\\C.PAK" + line + "\n");
       },
       "line 2: names the same file on Windows as line 1"},
      {"stored chunk missing", [&](const fs::path& s) { fs::remove(storedChunkOf(s, "c")); },
       ".gz: missing"},
      {"stored chunk of other content",
       [&](const fs::path& s) {
         const fs::path stored = storedChunkOf(s, "c");
         const std::string size = std::to_string(fs::file_size(stored));
         writeFile(work / "d", "d");
         fs::remove(stored);
         commandOutput("gzip -9 -n -c " + hq(work / "d") + " > " + hq(stored));
         ASSERT_EQ(std::to_string(fs::file_size(stored)), size);
       },
       "does not unpack to the chunk its name and the index give"},
      {"gzip form of another list",
       [&](const fs::path& s) {
         writeFile(s / version / "checksums.txt.gz",
                   gzipped(opensslOpen(s / version, "checksums") + "\n"));
       },
       "checksums.txt.gz: not the opened checksums.txt"},
      {"gzip form cut short",
       [&](const fs::path& s) {
         const fs::path packed = s / version / "checksums.txt.gz";
         fs::resize_file(packed, fs::file_size(packed) - 4);
       },
       "checksums.txt.gz: archive ends early"},
      {"chunk index signed but not the one the patch info names",
       [&](const fs::path& s) {
         const auto key = publisher::loadPrivateKey(privateKey);
         publisher::writeSignedDocument(s / version, "chunks",
                                        opensslOpen(s / version, "chunks") + "\n", key.get());
       },
       "chunks.txt: not the index latest.txt names by chunks_sha256"},
  };
  for (const DamageCase& c : cases) {
    fs::remove_all(site);
    fs::copy(clean, site, fs::copy_options::recursive);
    c.damage(site);
    const Outcome verified = publish("verify --key " + q(publicKey) + " --dir " + q(site));
    EXPECT_NE(verified.exitCode, 0) << c.name;
    EXPECT_NE(verified.err.find(c.reported), std::string::npos) << c.name << ": " << verified.err;
  }
  TempDir otherKeys;
  ASSERT_EQ(publish("keygen " + q(otherKeys / "private.pem") + " " + q(otherKeys / "public.pem"))
                .exitCode,
            0);
  fs::remove_all(site);
  fs::copy(clean, site, fs::copy_options::recursive);
  const Outcome wrongKey =
      publish("verify --key " + q(otherKeys / "public.pem") + " --dir " + q(site));
  EXPECT_NE(wrongKey.exitCode, 0);
  EXPECT_NE(wrongKey.err.find("does not open"), std::string::npos) << wrongKey.err;
}

}  // namespace
}  // namespace solvane::test

namespace solvane::test {
namespace {

struct CarelessCase {
  const char* name;
  std::function<void(const fs::path& game)> prepare;
  std::string arguments;  // after "release --game <game> --version 1.0.2"
  std::string mentioned;  // the file and the reason
};

// A publisher's slips that would hurt every player: the tool names the file
// and the reason and publishes nothing.
TEST_F(Publisher, RefusesCarelessReleasesNamingTheFileAndTheReason) {
  ASSERT_EQ(publish("keygen " + q(privateKey) + " " + q(publicKey)).exitCode, 0);
  TempDir otherKeys;
  ASSERT_EQ(publish("keygen " + q(otherKeys / "private.pem") + " " + q(otherKeys / "public.pem"))
                .exitCode,
            0);
  const fs::path game = work / "game";
  const std::string key = " --key " + q(privateKey);
  const std::string out = " --out " + q(site);
  const auto launcher = [&](const fs::path& file) {
    return key + out + " --launcher " + q(file) + " --launcher-version 1.16";
  };
  const fs::path text = work / "notes.txt";
  writeFile(text, "a text file");
  const std::string record = keyRecord({publicKey});
  const fs::path elf = work / "linux-launcher";
  writeFile(elf, linuxLauncherImage(record, "linux"));
  const fs::path dll = work / "library.dll";
  writeFile(dll, windowsLauncherImage(record, "dll", 0x8664, 0x2022));
  const fs::path x86 = work / "x86.exe";
  writeFile(x86, windowsLauncherImage(record, "x86", 0x14C));
  const fs::path noRecord = work / "no-record.exe";
  writeFile(noRecord, windowsLauncherImage("", "no keys"));
  const fs::path otherKey = launcherFile("other-key.exe", "other", {otherKeys / "public.pem"});
  // Past the tool's first read piece, so the header straddles two pieces.
  const std::string padding(65536 - 20, 'x');
  const std::string pem = readFile(privateKey);
  const std::vector<CarelessCase> cases = {
      {"key inside the game folder",
       [&](const fs::path& g) { fs::copy_file(privateKey, g / "private.pem"); },
       " --key " + q(game / "private.pem") + out,
       (game / "private.pem").string() + ": the private key lies inside the game folder"},
      {"server folder inside the game folder", nullptr, key + " --out " + q(game / "site"),
       (game / "site").string() + ": the server folder lies inside the game folder"},
      {"a game file that is a private key",
       [&](const fs::path& g) { writeFile(g / "config" / "server.pem", pem); }, key + out,
       (game / "config" / "server.pem").string() + ": holds a PEM private key"},
      {"a private key deep inside a large file",
       [&](const fs::path& g) {
         writeFile(g / "bundle.dat", padding + "\n-----BEGIN RSA PRIVATE KEY-----\nMIIE\n");
       },
       key + out, (game / "bundle.dat").string() + ": holds a PEM private key"},
      {"launcher that is a text file", nullptr, launcher(text),
       text.string() + ": not a Windows executable"},
      {"Linux launcher for a Windows release", nullptr, launcher(elf),
       elf.string() + ": not a Windows executable"},
      {"Windows launcher for a Linux release", nullptr,
       launcher(launcherFile("windows.exe", "windows")) + " --platform linux",
       (work / "windows.exe").string() + ": not an ELF executable"},
      {"launcher that is a library", nullptr, launcher(dll), dll.string() + ": a Windows library"},
      {"launcher for 32-bit x86", nullptr, launcher(x86),
       x86.string() + ": not a 64-bit Windows executable"},
      {"launcher without keys", nullptr, launcher(noRecord),
       noRecord.string() + ": does not carry the public key of the signing key"},
      {"launcher with another key", nullptr, launcher(otherKey),
       otherKey.string() + ": does not carry the public key of the signing key"},
  };
  for (const CarelessCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game);
    writeFile(game / "a.pak", "a");
    if (c.prepare) c.prepare(game);
    const Outcome refused = publish("release --game " + q(game) + " --version 1.0.2" + c.arguments);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find(c.mentioned), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(site / "patch" / "latest.txt"));
    EXPECT_FALSE(fs::exists(game / "site" / "patch" / "latest.txt"));
  }
  // The same launchers, right for their platform and key, are published.
  fs::remove_all(game);
  writeFile(game / "a.pak", "a");
  const Outcome linuxRelease = publish("release --game " + q(game) + " --version 1.0.2" +
                                       launcher(elf) + " --platform linux");
  EXPECT_EQ(linuxRelease.exitCode, 0) << linuxRelease.err;
}

TEST_F(Publisher, RefreshSignsThePatchInfoAnewAndLeavesTheReleaseAlone) {
  ASSERT_EQ(publish("keygen " + q(privateKey) + " " + q(publicKey)).exitCode, 0);
  const std::string terms = " --key " + q(privateKey) + " --out " + q(site);
  const Outcome nothing = publish("refresh" + terms);
  EXPECT_EQ(nothing.exitCode, 1);
  EXPECT_NE(nothing.err.find("no release is published"), std::string::npos) << nothing.err;

  writeFile(work / "game" / "a.pak", "a");
  ASSERT_EQ(publish(releaseArguments(work / "game", "1.0.2") + " --launcher " +
                    q(launcherFile("launcher.exe", "launcher")) + " --launcher-version 1.16")
                .exitCode,
            0);
  const std::string before = opensslOpen(site / "patch", "latest");
  const auto release = [this] {
    auto files = snapshot(site);
    files.erase((site / "patch" / "latest.txt").string());
    files.erase((site / "patch" / "latest.sig").string());
    return files;
  };
  const auto released = release();
  const Outcome refreshed = publish("refresh" + terms + " --valid-days 30");
  ASSERT_EQ(refreshed.exitCode, 0) << refreshed.err;
  EXPECT_NE(refreshed.out.find("valid until"), std::string::npos) << refreshed.out;
  const std::string after = opensslOpen(site / "patch", "latest");
  EXPECT_EQ(withoutTerms(after), withoutTerms(before));
  EXPECT_GT(numberIn(after, "serial"), numberIn(before, "serial"));
  // Thirty days from the refresh instead of seven from the release.
  EXPECT_GE(numberIn(after, "expires") - numberIn(before, "expires"), 23 * 86400);
  EXPECT_LE(numberIn(after, "expires"), numberIn(after, "serial") + 30 * 86400);
  EXPECT_EQ(release(), released);
  EXPECT_EQ(publish("verify --key " + q(publicKey) + " --dir " + q(site)).exitCode, 0);

  EXPECT_EQ(publish("refresh" + terms + " --valid-days 0").exitCode, 1);
  // A list that is not the one the patch info names is not signed over.
  const fs::path version = site / "patch" / "268435458";
  const auto key = publisher::loadPrivateKey(privateKey);
  publisher::writeSignedDocument(version, "checksums", opensslOpen(version, "checksums") + "\n",
                                 key.get());
  const Outcome swapped = publish("refresh" + terms);
  EXPECT_EQ(swapped.exitCode, 1);
  EXPECT_NE(swapped.err.find("not the list the published patch info names"), std::string::npos)
      << swapped.err;
}

TEST_F(Publisher, RollbackToPublishesAnOlderReleaseAgainAsANewVersion) {
  ASSERT_EQ(publish("keygen " + q(privateKey) + " " + q(publicKey)).exitCode, 0);
  const std::string terms = " --key " + q(privateKey) + " --out " + q(site);
  writeFile(work / "game" / "a.pak", "good");
  writeFile(work / "game" / "b" / "c.pak", std::string(3000, 'c'));
  ASSERT_EQ(publish(releaseArguments(work / "game", "1.0.2")).exitCode, 0);
  writeFile(work / "game" / "a.pak", "bad");
  ASSERT_EQ(publish(releaseArguments(work / "game", "1.0.3")).exitCode, 0);
  const long long serial = numberIn(opensslOpen(site / "patch", "latest"), "serial");

  const Outcome rolled = publish("rollback-to 1.0.2" + terms);
  ASSERT_EQ(rolled.exitCode, 0) << rolled.err;
  const fs::path good = site / "patch" / "268435458";
  const fs::path again = site / "patch" / "268435460";  // 1.0.4
  EXPECT_EQ(opensslOpen(again, "checksums"), opensslOpen(good, "checksums"));
  EXPECT_EQ(commandOutput("gzip -dc " + hq(again / "checksums.txt.gz")),
            opensslOpen(good, "checksums"));
  for (const char* archive : {"files/a.pak.gz", "files/b/c.pak.gz"}) {
    EXPECT_EQ(readFile(again / archive), readFile(good / archive)) << archive;
  }
  const std::string latest = opensslOpen(site / "patch", "latest");
  EXPECT_TRUE(latest.starts_with("game_version=268435460\n")) << latest;
  writeFile(work / "list", opensslOpen(again, "checksums"));
  EXPECT_NE(latest.find("checksums_sha256=" +
                        commandOutput("sha256sum " + hq(work / "list")).substr(0, 64)),
            std::string::npos);
  EXPECT_GT(numberIn(latest, "serial"), serial);
  EXPECT_EQ(publish("verify --key " + q(publicKey) + " --dir " + q(site)).exitCode, 0);

  struct Case {
    const char* name;
    std::string arguments;
    std::string mentioned;
    std::function<void()> damage;
  };
  const std::vector<Case> refused = {
      {"new version not above the published one", "rollback-to 1.0.2 --version 1.0.4",
       "is not above the published 1.0.4", nullptr},
      {"an old version never published", "rollback-to 1.0.1", "checksums.txt: missing", nullptr},
      {"an old archive damaged", "rollback-to 1.0.2",
       (good / "files" / "a.pak.gz").string() + ": missing or not the archive",
       [&] { writeFile(good / "files" / "a.pak.gz", "junk"); }},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    if (c.damage) c.damage();
    const auto before = snapshot(site);
    const Outcome outcome = publish(c.arguments + terms);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.err.find(c.mentioned), std::string::npos) << outcome.err;
    EXPECT_EQ(snapshot(site), before);
  }
}

// The order the README gives for a change of key: first a launcher that
// carries both keys, signed with the old one; then signing with the new key.
TEST_F(Publisher, SwitchingKeysWaitsForAPublishedLauncherCarryingTheNewKey) {
  ASSERT_EQ(publish("keygen " + q(privateKey) + " " + q(publicKey)).exitCode, 0);
  const fs::path newPrivate = work / "new-private.pem";
  const fs::path newPublic = work / "new-public.pem";
  ASSERT_EQ(publish("keygen " + q(newPrivate) + " " + q(newPublic)).exitCode, 0);
  writeFile(work / "game" / "a.pak", "a");
  const std::string game = "release --game " + q(work / "game") + " --out " + q(site);
  ASSERT_EQ(publish(game + " --version 1.0.2 --key " + q(privateKey) + " --launcher " +
                    q(launcherFile("old.exe", "old")) + " --launcher-version 1.16")
                .exitCode,
            0);

  const Outcome unknown = publish(game + " --version 1.0.3 --key " + q(newPrivate));
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_NE(unknown.err.find("--previous-key"), std::string::npos) << unknown.err;
  const std::string switched = " --key " + q(newPrivate) + " --previous-key " + q(publicKey);
  const Outcome early = publish(game + " --version 1.0.3" + switched);
  EXPECT_EQ(early.exitCode, 1);
  EXPECT_NE(early.err.find("the published launcher does not carry the public key"),
            std::string::npos)
      << early.err;
  EXPECT_EQ(publish("refresh --out " + q(site) + switched).exitCode, 1);

  ASSERT_EQ(publish(game + " --version 1.0.3 --key " + q(privateKey) + " --launcher " +
                    q(launcherFile("both.exe", "both", {publicKey, newPublic})) +
                    " --launcher-version 1.17")
                .exitCode,
            0);
  const Outcome moved = publish(game + " --version 1.0.4" + switched);
  ASSERT_EQ(moved.exitCode, 0) << moved.err;
  EXPECT_EQ(publish("verify --key " + q(newPublic) + " --dir " + q(site)).exitCode, 0);
  EXPECT_EQ(publish("refresh --key " + q(newPrivate) + " --out " + q(site)).exitCode, 0);
}

// Random bytes that are the same on every run.
struct IndexedChunk {
  std::string file;
  long long length = 0;
  long long stored = 0;
  std::string sha256;
};

// Every chunk the index names, file by file, as gzip reads each file's chunk
// list from the store.
std::vector<IndexedChunk> indexedChunks(const std::string& index, const fs::path& store) {
  std::vector<IndexedChunk> chunks;
  std::istringstream lines(index);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream columns(line);
    std::string kind;
    std::string file;
    std::string size;
    std::string list;
    std::getline(columns, kind, '\t');
    if (kind != "file") continue;  // the cutting rule's line
    std::getline(columns, file, '\t');
    std::getline(columns, size, '\t');
    std::getline(columns, list, '\t');
    std::istringstream listed(commandOutput(
        "gzip -dc " + shellQuote(hostPath(store / list.substr(0, 2) / (list + ".gz")))));
    std::string chunkLine;
    while (std::getline(listed, chunkLine)) {
      std::istringstream chunkColumns(chunkLine);
      IndexedChunk chunk;
      chunk.file = file;
      chunkColumns >> kind >> chunk.length >> chunk.stored >> chunk.sha256;
      chunks.push_back(chunk);
    }
  }
  return chunks;
}

// Every file in the chunk store, with the time it was last written.
std::map<fs::path, fs::file_time_type> storedChunks(const fs::path& store) {
  std::map<fs::path, fs::file_time_type> files;
  for (const auto& entry : fs::recursive_directory_iterator(store)) {
    if (entry.is_regular_file()) files.emplace(entry.path(), entry.last_write_time());
  }
  return files;
}

TEST_F(Publisher, ReleaseStoresEachChunkOnceAndIndexesEveryFile) {
  ASSERT_EQ(publish("keygen " + q(privateKey) + " " + q(publicKey)).exitCode, 0);
  const fs::path game = work / "game";
  const std::string pack = incompressible(std::size_t{4} << 20, 7);
  writeFile(game / "data" / "pack.bin", pack);
  writeFile(game / "Solvane.exe", "client");
  ASSERT_EQ(publish(releaseArguments(game, "1.0.2")).exitCode, 0);

  const fs::path store = site / "patch" / "chunks";
  const std::vector<IndexedChunk> chunks =
      indexedChunks(opensslOpen(site / "patch" / "268435458", "chunks"), store);
  ASSERT_GT(chunks.size(), 4u);
  // Each chunk as gzip and sha256sum see it; the pack's chunks in order are the pack.
  std::string packArchives;
  for (const IndexedChunk& chunk : chunks) {
    const fs::path stored = store / chunk.sha256.substr(0, 2) / (chunk.sha256 + ".gz");
    EXPECT_EQ(static_cast<long long>(fs::file_size(stored)), chunk.stored) << chunk.sha256;
    EXPECT_EQ(commandOutput("gzip -dc " + hq(stored) + " | sha256sum").substr(0, 64), chunk.sha256);
    if (chunk.file == "data/pack.bin") packArchives += " " + hq(stored);
  }
  writeFile(work / "pack", pack);
  EXPECT_EQ(commandOutput("cat" + packArchives + " | gzip -dc | sha256sum"),
            commandOutput("sha256sum < " + hq(work / "pack")));
  EXPECT_EQ(chunks.back().file, "data/pack.bin");  // files in byte order of their paths
  const auto before = storedChunks(store);

  // Bytes inserted in the middle of the pack make one or two new chunks.
  std::string edited = pack;
  edited.insert(pack.size() / 2, incompressible(20000, 8));
  writeFile(game / "data" / "pack.bin", edited);
  const Outcome second = publish(releaseArguments(game, "1.0.3"));
  ASSERT_EQ(second.exitCode, 0) << second.err;
  const auto after = storedChunks(store);
  EXPECT_GE(after.size(), before.size() + 1);
  EXPECT_LE(after.size(), before.size() + 4) << second.out;  // and the pack's new chunk list
  for (const auto& [path, written] : before) {
    ASSERT_TRUE(after.contains(path)) << path;
    EXPECT_EQ(after.at(path), written) << path << " was written again";
  }
  // What a player of 1.0.2 downloads: the new chunks, a small part of the pack.
  const std::string from = "from version 268435458: ";
  const std::size_t at = second.out.find(from);
  ASSERT_NE(at, std::string::npos) << second.out;
  const long long chunkBytes = std::stoll(second.out.substr(at + from.size()));
  const std::size_t whole = second.out.find("through chunks, ", at);
  ASSERT_NE(whole, std::string::npos) << second.out;
  const long long wholeBytes = std::stoll(second.out.substr(whole + 16));
  EXPECT_GT(chunkBytes, 20000);
  EXPECT_LT(chunkBytes * 4, wholeBytes) << second.out;
}

}  // namespace
}  // namespace solvane::test
