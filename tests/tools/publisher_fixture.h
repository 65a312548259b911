#pragma once

// The publisher's command run in a fresh folder, and the documents it makes
// opened with the openssl command alone. Shared by the portable and the
// Linux-only publisher tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

  TempDir work;
  fs::path privateKey = work / "private.pem";
  fs::path publicKey = work / "public.pem";
  fs::path site = work / "site";
};

}  // namespace solvane::test
