/*
 * Builds release sites on disk with the publisher's code, rewrites their sealed documents where a
 * test needs that, and runs the update worker over them inside a temporary home folder. publish
 * fills a site, resealChecksumList replaces one link of its chain of digests, and WorkerRun
 * supplies the worker with an environment whose pauses and process calls return at once. readGame
 * and gameDifference then compare the resulting game folder with the expected tree. Sealing and
 * opening rely on the dev key variables being set.
 */
#include "update_fixture.h"

#include <gtest/gtest.h>

#include "config/launcher_state.h"
#include "core/tokens.h"
#include "game/install_locations.h"
#include "keys.h"
#include "net/digests.h"
#include "net/signed_document.h"
#include "platform/contained_files.h"
#include "platform/files.h"
#include "platform/text_lines.h"
#include "publish_error.h"
#include "release.h"
#include "sealing.h"
#include "support/launcher_images.h"
#include "support/tls_fixture.h"

namespace solvane::test {

namespace fs = std::filesystem;

void writeGame(const fs::path& folder, const GameFiles& files) {
  for (const auto& [path, content] : files) writeFile(folder / utf8Path(path), content);
}

GameFiles readGame(const fs::path& folder) {
  GameFiles files;
  // A folder that does not exist reads as an empty tree; the iterator below would throw on it.
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().lexically_relative(folder).generic_string();
    // The path is relative to `folder`, so only these names at the top level are skipped;
    // data/launcher.ini would still be listed.
    if (path == "launcher.ini" || path == "unins.ini") continue;
    files[path] = readFile(entry.path());
  }
  return files;
}

// Works in two passes, one over each map, since neither alone sees both missing and extra paths.
// Expected {a:1, b:2} against actual {a:9, c:3} gives "different a; missing b; extra c; ".
std::string gameDifference(const GameFiles& actual, const GameFiles& expected) {
  std::string difference;
  for (const auto& [path, content] : expected) {
    const auto found = actual.find(path);
    if (found == actual.end()) {
      difference += "missing " + path + "; ";
    } else if (found->second != content) {
      difference += "different " + path + "; ";
    }
  }
  for (const auto& entry : actual) {
    if (!expected.contains(entry.first)) difference += "extra " + entry.first + "; ";
  }
  return difference;
}

GameFiles sampleGame() {
  std::string large;
  // Stops at the first line that reaches 300000 bytes, after about 21,000 lines, so the product
  // stays near 166 million and fits an int.
  for (int i = 0; large.size() < 300000; ++i) large += "line " + std::to_string(i * 7919) + "\n";
  // The folder name is split into two literals because the "de" after \xb6 are hex digits and
  // would be read as part of the escape.
  return {
      {"Solvane.exe", "game client build 102"},
      {"data/maps/first map.pak", large},
      {"data/\xc3\x9cnic\xc3\xb6"
       "de/\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.dat",
       "non-ASCII names"},
      {"empty.txt", ""},
  };
}

void publish(const fs::path& site, const GameFiles& files, std::int32_t version,
             std::optional<std::string> launcher, std::int32_t launcherVersion) {
  // Holds the release's input only until this function returns; what the tests use afterwards is
  // in `site`.
  TempDir source;
  writeGame(source.path() / "game", files);
  publisher::ReleaseOptions options;
  options.gameFolder = source.path() / "game";
  options.gameVersion = version;
  options.terms.privateKey = requiredEnv("SOLVANE_DEV_PRIVATE_KEY");
  options.terms.serverFolder = site;
  // Without a launcher both launcher options keep their defaults and `launcherVersion` is ignored.
  if (launcher) {
    writeFile(source.path() / "Solvane.exe", launcherImage(*launcher));
    options.launcher = source.path() / "Solvane.exe";
    options.launcherVersion = launcherVersion;
  }
  publisher::publishRelease(options);
}

std::string launcherImage(std::string_view content) {
  return windowsLauncherImage(builtinKeySetRecord(), content);
}

void sealWithDevKey(const fs::path& folder, const std::string& stem, const std::string& text) {
  const auto key = publisher::loadPrivateKey(requiredEnv("SOLVANE_DEV_PRIVATE_KEY"));
  fs::create_directories(folder);
  publisher::writeSignedDocument(folder, stem, text, key.get());
}

// Works from the inside out: the list and its gzip form come from the same text, then the digest
// of that text goes into the patch info, which must be sealed again because its own text changed.
// The other patch info lines are carried over as they were.
void resealChecksumList(const fs::path& site, std::int32_t version, const std::string& text) {
  sealWithDevKey(versionFolder(site, version), "checksums", text);
  writeFile(versionFolder(site, version) / "checksums.txt.gz", gzipped(text));
  const fs::path patch = site / "patch";
  std::string latest;
  for (const std::string& line : splitTokens(openWithDevKey(patch, "latest"), "\n")) {
    latest +=
        (line.starts_with("checksums_sha256=") ? "checksums_sha256=" + sha256Hex(text) : line) +
        "\n";
  }
  sealWithDevKey(patch, "latest", latest);
}

std::string openWithDevKey(const fs::path& folder, const std::string& stem) {
  return recoverDocumentWithKey(readFile(folder / (stem + ".txt")),
                                readFile(requiredEnv("SOLVANE_DEV_PUBLIC_KEY")));
}

fs::path versionFolder(const fs::path& site, std::int32_t version) {
  return site / "patch" / std::to_string(version);
}

fs::path archiveOf(const fs::path& site, const std::string& path) {
  return versionFolder(site, kVersion102) / "files" / (path + ".gz");
}

// The variables point into data_, so data_ is declared before them: it exists when they are set
// and is removed only after they are restored.
WorkerRun::WorkerRun()
    : http(kStallTimeoutMs, testCertificates().caBundle),
      xdg_("XDG_DATA_HOME", data_.path().string()),
      home_("HOME", data_.path().string()) {
  gameFolder_ = data_.path() / "Solvane";
  // The record is added before onPause runs, so a callback finds the current pause at the back of
  // `pauses`.
  environment.pause = [this](std::chrono::milliseconds duration) {
    EXPECT_EQ(duration, std::chrono::milliseconds(1000));
    pauses.push_back({task.state.load(), task.statusText()});
    if (onPause) onPause();
  };
  // Reads the member at each call, so a test can change the free space during a run, for example
  // from onPause.
  environment.freeBytes = [this](const std::wstring& folder) {
    EXPECT_EQ(fs::path(platform::systemPath(folder)), gameFolder_);
    return freeBytes;
  };
  environment.flushFiles = platform::flushFileSystemOf;
  environment.gameRunning = isGameRunning;
  writeFile(data_.path() / "launcher" / "Solvane.exe", "installed launcher");
  environment.selfUpdate.launcherPath = (data_.path() / "launcher" / "Solvane.exe").wstring();
  environment.selfUpdate.pause = [](std::chrono::milliseconds) {};
  environment.selfUpdate.startProcess = [](const std::wstring&, const std::wstring&,
                                           const std::wstring&) { return true; };
  environment.selfUpdate.endProcess = [](int) {};
}

void WorkerRun::run(const std::vector<std::string>& servers) {
  environment.servers = servers;
  // Each run holds the game folder anew, as each start of the launcher does.
  workerGameFolder(gameFolder_);  // checks that the product's game folder is this one
  environment.gameRoot = std::make_shared<const platform::HeldRoot>(heldFolder(gameFolder_));
  runUpdateWorker(task, http, environment);
}

std::int32_t WorkerRun::installedGameVersion() const {
  return readInstalledVersions(heldFolder(gameFolder_, false)).gameVersion;
}

void WorkerRun::setInstalledGameVersion(std::int32_t version) {
  fs::create_directories(gameFolder_);
  writeGameVersion(heldFolder(gameFolder_), version);
}

std::vector<std::string> WorkerRun::uninsLines() const {
  const platform::FilePtr list = platform::openFile((gameFolder_ / "unins.ini").wstring(), "rb");
  return list ? platform::readTextLines(list.get()) : std::vector<std::string>{};
}

}  // namespace solvane::test
