// The solvane-publish command: key pairs, releases and their verification,
// cross-checked with the openssl and gzip commands.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "keys.h"
#include "release.h"
#include "sealing.h"
#include "support/test_support.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exitCode;
  std::string out;
  std::string err;
};

class Publisher : public ::testing::Test {
 protected:
  Outcome publish(const std::string& arguments) {
    const std::string command =
        shellQuote(requiredEnv("SOLVANE_BUILD_DIR") + "/tools/publisher/solvane-publish") + " " +
        arguments + " >" + shellQuote((work / "out").string()) + " 2>" +
        shellQuote((work / "err").string());
    const int code = runCommand(command);
    return {code, readFile(work / "out"), readFile(work / "err")};
  }
  std::string q(const fs::path& path) { return shellQuote(path.string()); }
  std::string releaseArguments(const fs::path& game, const std::string& version) {
    return "release --game " + q(game) + " --version " + version + " --key " + q(privateKey) +
           " --out " + q(site);
  }
  // The document opened and checked with the openssl command alone.
  std::string opensslOpen(const fs::path& folder, const std::string& stem) {
    const fs::path blocks = work / "blocks";
    fs::remove_all(blocks);
    fs::create_directories(blocks);
    const std::string script =
        "cd " + q(blocks) + " && openssl base64 -d -A -in " + q(folder / (stem + ".txt")) +
        " > sealed && split -b 256 -a 4 sealed block. && for b in block.*; do openssl rsautl "
        "-verify -pkcs -pubin -inkey " +
        q(publicKey) + " -in $b 2>/dev/null; done";
    const std::string document = commandOutput(script);
    writeFile(blocks / "document", document);
    EXPECT_EQ(commandOutput("openssl dgst -sha256 -verify " + q(publicKey) + " -signature " +
                            q(folder / (stem + ".sig")) + " " + q(blocks / "document")),
              "Verified OK\n");
    return document;
  }

  TempDir work;
  fs::path privateKey = work / "private.pem";
  fs::path publicKey = work / "public.pem";
  fs::path site = work / "site";
};

TEST_F(Publisher, MakesAPrivateRsaKeyPairAndNeverOverwritesOne) {
  const Outcome made = publish("keygen " + q(privateKey) + " " + q(publicKey));
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_EQ(fs::status(privateKey).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::file_size(publicKey), 451u);
  const std::string text =
      commandOutput("openssl pkey -pubin -in " + q(publicKey) + " -text_pub -noout");
  EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos) << text;
  EXPECT_NE(text.find("Exponent: 65537"), std::string::npos) << text;
  EXPECT_EQ(commandOutput("openssl pkey -in " + q(privateKey) + " -pubout"), readFile(publicKey));

  const std::string before = readFile(privateKey);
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
  writeFile(game / "d\xc3\xa4ta" / "\xe6\x96\x87.txt", "non-ASCII");
  writeFile(game / "empty", "");
  writeFile(work / "launcher.exe", "launcher 1.16");
  const Outcome released = publish(releaseArguments(game, "1.0.2") + " --launcher " +
                                   q(work / "launcher.exe") + " --launcher-version 1.16");
  ASSERT_EQ(released.exitCode, 0) << released.err;

  const std::string launcherSha =
      commandOutput("sha256sum " + q(work / "launcher.exe")).substr(0, 64);
  EXPECT_EQ(opensslOpen(site / "patch", "latest"),
            "game_version=268435458\nlauncher_version=116\nlauncher_checksum=" + launcherSha +
                "\nlauncher_size=13\nupdate_servers=1\n");
  EXPECT_EQ(readFile(site / "patch" / "Solvane.exe"), "launcher 1.16");

  const fs::path version = site / "patch" / "268435458";
  const std::string list = opensslOpen(version, "checksums");
  ASSERT_GT(list.size(), 245u);  // several sealed blocks
  // Every line against the archive as gzip and sha256sum see it.
  int lines = 0;
  for (const auto& [path, content] : std::vector<std::pair<std::string, std::string>>{
           {"Solvane.exe", "client"},
           {"data/a b.pak", big},
           {"d\xc3\xa4ta/\xe6\x96\x87.txt", "non-ASCII"},
           {"empty", ""}}) {
    const fs::path archive = version / "files" / (path + ".gz");
    EXPECT_EQ(commandOutput("gzip -dc " + q(archive)), content) << path;
    const std::string crc =
        commandOutput("gzip -lv " + q(archive) + " | awk 'NR == 2 { print toupper($2) }'");
    const std::string line = path + "\t" + std::to_string(content.size()) + "\t" +
                             std::to_string(fs::file_size(archive)) + "\t" + crc.substr(0, 8) +
                             "\t" + commandOutput("sha256sum " + q(archive)).substr(0, 64) + "\n";
    EXPECT_NE(list.find(line), std::string::npos) << line;
    ++lines;
  }
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), lines);

  const Outcome verified = publish("verify --key " + q(publicKey) + " --dir " + q(site));
  EXPECT_EQ(verified.exitCode, 0) << verified.err;
  EXPECT_NE(verified.out.find("4 files verified"), std::string::npos) << verified.out;
}

TEST_F(Publisher, NewVersionKeepsOlderOnesAndThePublishedLauncher) {
  ASSERT_EQ(publish("keygen " + q(privateKey) + " " + q(publicKey)).exitCode, 0);
  writeFile(work / "game" / "a.pak", "first");
  writeFile(work / "launcher.exe", "launcher");
  ASSERT_EQ(publish(releaseArguments(work / "game", "1.0.2") + " --launcher " +
                    q(work / "launcher.exe") + " --launcher-version 116")
                .exitCode,
            0);
  writeFile(work / "game" / "a.pak", "second");
  const Outcome second = publish(releaseArguments(work / "game", "268435459"));
  ASSERT_EQ(second.exitCode, 0) << second.err;

  EXPECT_EQ(commandOutput("gzip -dc " + q(site / "patch/268435458/files/a.pak.gz")), "first");
  EXPECT_EQ(commandOutput("gzip -dc " + q(site / "patch/268435459/files/a.pak.gz")), "second");
  const std::string latest = opensslOpen(site / "patch", "latest");
  EXPECT_TRUE(latest.starts_with("game_version=268435459\nlauncher_version=116\n")) << latest;
  EXPECT_EQ(publish("verify --key " + q(publicKey) + " --dir " + q(site)).exitCode, 0);

  const Outcome again = publish(releaseArguments(work / "game", "1.0.3"));
  EXPECT_NE(again.exitCode, 0);
  EXPECT_NE(again.err.find("already published"), std::string::npos) << again.err;
}

// Every file below the folder with its content, to tell that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    files[entry.path().string()] = entry.is_regular_file() ? readFile(entry.path()) : "<folder>";
  }
  return files;
}

// The launcher installs only versions above its own, so a release at or below
// the published one would reach nobody who already updated.
TEST_F(Publisher, RefusesVersionsNotAboveThePublishedOnesUnlessRollingBack) {
  ASSERT_EQ(publish("keygen " + q(privateKey) + " " + q(publicKey)).exitCode, 0);
  writeFile(work / "game" / "a.pak", "x");
  writeFile(work / "launcher.exe", "launcher");
  const std::string launcher = " --launcher " + q(work / "launcher.exe") + " --launcher-version ";
  ASSERT_EQ(publish(releaseArguments(work / "game", "1.0.3") + launcher + "1.16").exitCode, 0);

  struct Case {
    const char* name;
    std::string version;
    std::string extraArguments;
    std::string mentioned;
  };
  const Case refused[] = {
      {"older game version", "1.0.2", "", "game version 1.0.2 is not above the published 1.0.3"},
      {"same launcher version", "1.0.4", launcher + "1.16",
       "launcher version 1.16 is not above the published 1.16"},
      {"older launcher version", "1.0.4", launcher + "1.15",
       "launcher version 1.15 is not above the published 1.16"},
  };
  const auto before = snapshot(site);
  for (const Case& c : refused) {
    const Outcome outcome = publish(releaseArguments(work / "game", c.version) + c.extraArguments);
    EXPECT_EQ(outcome.exitCode, 1) << c.name;
    EXPECT_NE(outcome.err.find((site / "patch" / "latest.txt").string() + ": " + c.mentioned),
              std::string::npos)
        << c.name << ": " << outcome.err;
    EXPECT_EQ(snapshot(site), before) << c.name;
  }

  const Outcome gameBack = publish(releaseArguments(work / "game", "1.0.2") + " --allow-rollback");
  ASSERT_EQ(gameBack.exitCode, 0) << gameBack.err;
  EXPECT_TRUE(opensslOpen(site / "patch", "latest")
                  .starts_with("game_version=268435458\nlauncher_version=116\n"));
  const Outcome launcherBack =
      publish(releaseArguments(work / "game", "1.0.5") + launcher + "1.10 --allow-rollback");
  ASSERT_EQ(launcherBack.exitCode, 0) << launcherBack.err;
  EXPECT_TRUE(opensslOpen(site / "patch", "latest")
                  .starts_with("game_version=268435461\nlauncher_version=110\n"));
  EXPECT_EQ(publish("verify --key " + q(publicKey) + " --dir " + q(site)).exitCode, 0);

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

struct RefusalCase {
  const char* name;
  std::function<void(const fs::path& game)> prepare;
  std::string extraArguments;
  std::string version;
  std::string mentioned;  // a piece of the error message
};

TEST_F(Publisher, RefusesWhatTheFormatCannotCarryAndLeavesNoRelease) {
  ASSERT_EQ(publish("keygen " + q(privateKey) + " " + q(publicKey)).exitCode, 0);
  const auto file = [](std::string name) {
    return [name](const fs::path& game) { writeFile(game / name, "x"); };
  };
  const auto files = [](std::vector<std::string> names) {
    return [names](const fs::path& game) {
      for (const std::string& name : names) writeFile(game / name, "x");
    };
  };
  std::vector<RefusalCase> cases = {
      {"tab in a name", file("a\tb.pak"), "", "1.0.2", "a\tb.pak"},
      {"line feed in a name", file("a\nb.pak"), "", "1.0.2", "a\nb.pak"},
      {"carriage return in a name", file("dir\r/b.pak"), "", "1.0.2", "dir\r"},
      {"name not UTF-8", file("caf\xe9.pak"), "", "1.0.2", "caf\xe9.pak"},
      {"backslash in a name", file("a\\b.pak"), "", "1.0.2", "a\\b.pak"},
      {"2 GiB file",
       [](const fs::path& game) {
         writeFile(game / "huge.pak", "");
         fs::resize_file(game / "huge.pak", std::uintmax_t{1} << 31);
       },
       "", "1.0.2", "huge.pak"},
      {"archive name taken", files({"a", "a.gz"}), "", "1.0.2", "a.gz"},
      {"unpack name taken", files({"a", "a.part"}), "", "1.0.2", "a.part"},
      {"not a plain file",
       [](const fs::path& game) { ASSERT_EQ(mkfifo((game / "pipe").c_str(), 0644), 0); }, "",
       "1.0.2", "pipe"},
      {"control character in a name", file("a\x01z.pak"), "", "1.0.2", "control character"},
      // Installed over every player's state files.
      {"launcher.ini at the top", file("launcher.ini"), "", "1.0.2",
       "launcher.ini: the launcher keeps"},
      {"unins.ini in another case", file("UNINS.INI"), "", "1.0.2",
       "UNINS.INI: the launcher keeps"},
      {"launcher backup name", file("old_launcher.bak"), "", "1.0.2",
       "old_launcher.bak: the launcher keeps"},
      {"launcher download name as a folder", files({"latest_launcher.download/x"}), "", "1.0.2",
       "latest_launcher.download: the launcher keeps"},
      // Every later update of `a` would fail, or fail with a file-system error.
      {"unpack name taken by a folder", files({"a", "a.part/x"}), "", "1.0.2",
       "a.part: the launcher writes this name while it installs a"},
      {"archive name taken by a folder", files({"d/a", "d/a.gz/x"}), "", "1.0.2",
       "a.gz: the launcher writes this name while it installs d/a"},
      {"archive name taken in another case", files({"a", "A.GZ"}), "", "1.0.2",
       "A.GZ: the launcher writes"},
      {"folders differing in case", files({"Data/x", "data/y"}), "", "1.0.2",
       "only in letter case"},
      {"non-ASCII names differing in case", files({"\xc3\x84.pak", "\xc3\xa4.pak"}), "", "1.0.2",
       "only in letter case"},
      {"symbolic link to a file",
       [](const fs::path& g) {
         writeFile(g / "a.pak", "1");
         fs::create_symlink("a.pak", g / "b.pak");
       },
       "", "1.0.2", "b.pak: a symbolic link"},
      {"symbolic link to a folder",
       [](const fs::path& g) {
         writeFile(g / "d" / "a.pak", "1");
         fs::create_directory_symlink("d", g / "e");
       },
       "", "1.0.2", "e: a symbolic link"},
      {"version zero", file("a.pak"), "", "0.0.0", "game version"},
      {"negative packed version", file("a.pak"), "", "8.0.0", "game version"},
      {"version text", file("a.pak"), "", "abc", "abc"},
      {"launcher without its version", file("a.pak"), "--launcher " + q(privateKey), "1.0.2",
       "--launcher-version"},
      {"launcher version zero", file("a.pak"),
       "--launcher " + q(privateKey) + " --launcher-version 0", "1.0.2", "launcher version"},
  };
  // Names Windows cannot hold, or holds under another name.
  for (const std::string name :
       {"CON", "aux.txt", "NUL", "nul.tar.gz", "PRN", "COM1", "com9.log", "LPT1", "LPT9",
        "trailing.", "trailing ", "a:b", "a<b", "a>b", "a\"b", "a|b", "a?b", "a*b"}) {
    cases.push_back({"Windows name", file(name), "", "1.0.2",
                     "\"" + name + "\" is not a name Windows can hold"});
    cases.push_back({"Windows name of a folder",
                     [name](const fs::path& g) { writeFile(g / "data" / name / "x.pak", "x"); }, "",
                     "1.0.2", "\"" + name + "\" is not a name Windows can hold"});
  }
  for (const RefusalCase& c : cases) {
    TempDir source;
    fs::create_directories(source / "game");
    c.prepare(source / "game");
    const Outcome refused =
        publish(releaseArguments(source / "game", c.version) + " " + c.extraArguments);
    EXPECT_NE(refused.exitCode, 0) << c.name;
    EXPECT_NE(refused.err.find(c.mentioned), std::string::npos) << c.name << ": " << refused.err;
    // Nothing of a release may be left behind.
    EXPECT_TRUE(!fs::exists(site / "patch") || fs::is_empty(site / "patch")) << c.name;
  }
}

TEST_F(Publisher, RefusesAKeyThatIsNotRsa) {
  writeFile(work / "game" / "a.pak", "x");
  ASSERT_EQ(runCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                       q(privateKey) + " 2>/dev/null"),
            0);
  const Outcome refused = publish(releaseArguments(work / "game", "1.0.2"));
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_NE(refused.err.find("RSA"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(site / "patch" / "latest.txt"));
}

struct DamageCase {
  const char* name;
  std::function<void(const fs::path& site)> damage;
  std::string reported;
};

TEST_F(Publisher, VerifyReportsEveryKindOfDamage) {
  ASSERT_EQ(publish("keygen " + q(privateKey) + " " + q(publicKey)).exitCode, 0);
  writeFile(work / "game" / "a.pak", std::string(5000, 'a'));
  writeFile(work / "game" / "b" / "c.pak", "c");
  writeFile(work / "launcher.exe", "launcher");
  ASSERT_EQ(publish(releaseArguments(work / "game", "1.0.2") + " --launcher " +
                    q(work / "launcher.exe") + " --launcher-version 116")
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
         const std::string sha = commandOutput("sha256sum " + q(s / version / "files/b/c.pak.gz"));
         const auto size = std::to_string(fs::file_size(s / version / "files/b/c.pak.gz"));
         reseal(s / version, "b/c.pak\t1\t" + size + "\tDEADBEEF\t" + sha.substr(0, 64) + "\n");
       },
       "the list says 1 bytes, DEADBEEF"},
      {"archive cut short but listed",
       [&](const fs::path& s) {
         const fs::path archive = s / version / "files/a.pak.gz";
         fs::resize_file(archive, fs::file_size(archive) - 4);
         const std::string sha = commandOutput("sha256sum " + q(archive));
         reseal(s / version, "a.pak\t5000\t" + std::to_string(fs::file_size(archive)) +
                                 "\t00000000\t" + sha.substr(0, 64) + "\n");
       },
       "not a complete gzip archive"},
      {"list line unusable",
       [&](const fs::path& s) { reseal(s / version, "../a.pak\t1\t1\t00000000\tab\n"); }, "line 1"},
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
