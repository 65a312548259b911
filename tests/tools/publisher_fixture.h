#pragma once

// The publisher's command run in a fresh folder, and the documents it makes
// opened with the openssl command alone. Shared by the portable and the
// Linux-only publisher tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/launcher_images.h"
#include "support/test_support.h"

namespace solvane::test {

namespace fs = std::filesystem;

// The words of a command line made of blank-separated words and words quoted
// by shellQuote().
inline std::vector<std::string> shellWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else if (c == '\'') {
      const std::size_t end = text.find('\'', i + 1);
      word.append(text.substr(i + 1, end - i - 1));
      i = end;
      inWord = true;
    } else if (c == '\\') {
      word += text[++i];
      inWord = true;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

struct Outcome {
  int exitCode;
  std::string out;
  std::string err;
};

class Publisher : public ::testing::Test {
 protected:
  // Runs the command with `arguments`: words separated by blanks, or quoted
  // with q().
  Outcome publish(const std::string& arguments) {
    const ProgramOutcome run =
        runProgram(builtProgram("tools/publisher/solvane-publish"), shellWords(arguments));
    return {run.exitCode, run.out, run.err};
  }
  // A path as one argument of the command.
  std::string q(const fs::path& path) { return shellQuote(path.string()); }
  // A path in a host command (openssl, gzip, sha256sum).
  std::string hq(const fs::path& path) { return shellQuote(hostPath(path)); }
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
        "cd " + hq(blocks) + " && openssl base64 -d -A -in " + hq(folder / (stem + ".txt")) +
        " > sealed && split -b 256 -a 4 sealed block. && for b in block.*; do openssl rsautl "
        "-verify -pkcs -pubin -inkey " +
        hq(publicKey) + " -in $b 2>/dev/null; done";
    const std::string document = commandOutput(script);
    writeFile(blocks / "document", document);
    EXPECT_EQ(commandOutput("openssl dgst -sha256 -verify " + hq(publicKey) + " -signature " +
                            hq(folder / (stem + ".sig")) + " " + hq(blocks / "document")),
              "Verified OK\n");
    return document;
  }

  // The key set record a launcher built with these public keys carries: the
  // SHA-256 of each key's DER form, as the openssl command makes it.
  std::string keyRecord(const std::vector<fs::path>& publicKeys) {
    std::string record = "solvane-public-keys:";
    for (std::size_t i = 0; i < publicKeys.size(); ++i) {
      const std::string digest = commandOutput("openssl pkey -pubin -in " + hq(publicKeys[i]) +
                                               " -outform DER | sha256sum");
      record += (i == 0 ? "" : ",") + digest.substr(0, 64);
    }
    return record + ";";
  }
  // A Windows launcher carrying `publicKeys` (the fixture's key by default).
  fs::path launcherFile(const std::string& name, const std::string& content,
                        std::vector<fs::path> publicKeys = {}) {
    if (publicKeys.empty()) publicKeys.push_back(publicKey);
    const fs::path file = work / name;
    writeFile(file, windowsLauncherImage(keyRecord(publicKeys), content));
    return file;
  }
  // The opened patch info without its serial and expiry lines, which change
  // with every publication; they are checked apart.
  std::string withoutTerms(const std::string& latest) {
    std::string kept;
    std::size_t start = 0;
    while (start < latest.size()) {
      const std::size_t end = latest.find('\n', start);
      const std::string line = latest.substr(start, end - start + 1);
      if (!line.starts_with("serial=") && !line.starts_with("expires=")) kept += line;
      start = end == std::string::npos ? latest.size() : end + 1;
    }
    return kept;
  }
  // The value of `key` in an opened patch info; -1 when it is not there.
  long long numberIn(const std::string& latest, const std::string& key) {
    const std::size_t at = latest.find("\n" + key + "=");
    return at == std::string::npos ? -1 : std::stoll(latest.substr(at + key.size() + 2));
  }

  TempDir work;
  fs::path privateKey = work / "private.pem";
  fs::path publicKey = work / "public.pem";
  fs::path site = work / "site";
};

}  // namespace solvane::test
