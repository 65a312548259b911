// The upload plan for a CDN's origin or an object store: every file of the
// server folder once, version folders before the launcher before the patch
// info pair, each with the Cache-Control header that suits it.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "publisher_fixture.h"
#include "support/test_support.h"

namespace solvane::test {
namespace {

// One line of the plan, whose three fields are separated by tabs. Files of a lower step are to be
// uploaded before those of a higher one.
struct PlanLine {
  int step;
  std::string cacheControl;
  std::string path;
};

// Splits the tool's output into its fields. A line with fewer than two tabs is reported as a
// failure and left out, so the remaining lines are still checked.
std::vector<PlanLine> planLines(const std::string& text) {
  std::vector<PlanLine> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Windows writes the tool's output as text, with CR LF line ends.
    if (line.ends_with('\r')) line.pop_back();
    const auto first = line.find('\t');
    // With no tab at all, first is npos and first + 1 wraps to 0, so this search finds nothing
    // either. Testing second alone therefore covers both cases.
    const auto second = line.find('\t', first + 1);
    EXPECT_NE(second, std::string::npos) << line;
    if (second == std::string::npos) continue;
    // For "3", "no-store" and a path, the tabs are at 1 and 10, which gives a header of 10 - 1 - 1
    // = 8 characters. The path is all that follows the second tab, so a name such as "map one.pak"
    // keeps its space.
    lines.push_back({std::stoi(line.substr(0, first)), line.substr(first + 1, second - first - 1),
                     line.substr(second + 1)});
  }
  return lines;
}

// Paths are given relative to root, with forward slashes on Windows too, so they compare equal to
// the plan's. The folder must exist, or the iterator throws.
std::set<std::string> filesBelow(const fs::path& root, const fs::path& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root).generic_string());
  }
  return files;
}

// Publishes two releases, the second with a launcher, then checks the full plan and the plan for
// one version against the files on disk.
TEST_F(Publisher, UploadPlanPutsThePatchInfoPairLastAndCachesOnlyVersionFolders) {
  ASSERT_EQ(publish("keygen " + q(privateKey) + " " + q(publicKey)).exitCode, 0);
  writeFile(work / "game" / "data" / "map one.pak", "map");
  ASSERT_EQ(publish(releaseArguments(work / "game", "1.0.0")).exitCode, 0);
  writeFile(work / "game" / "data" / "map two.pak", "map");
  const Outcome second =
      publish(releaseArguments(work / "game", "1.0.1") + " --launcher " +
              q(launcherFile("launcher.exe", "launcher")) + " --launcher-version 1.17");
  ASSERT_EQ(second.exitCode, 0) << second.err;

  const Outcome all = publish("upload-plan --dir " + q(site));
  ASSERT_EQ(all.exitCode, 0) << all.err;
  const std::vector<PlanLine> plan = planLines(all.out);
  std::set<std::string> listed;
  int step = 0;
  for (const PlanLine& line : plan) {
    EXPECT_TRUE(listed.insert(line.path).second) << line.path << " listed twice";
    // Steps may repeat but not go down, which proves the order of the groups without fixing the
    // order of files inside one.
    EXPECT_GE(line.step, step) << line.path << " comes after a later step";
    step = line.step;
    // The two numbers are 1.0.0 and 1.0.1. The chunks folder belongs to no single version, yet it
    // shares the first step and the long cache time.
    const bool versioned = line.path.starts_with("patch/268435456/") ||
                           line.path.starts_with("patch/268435457/") ||
                           line.path.starts_with("patch/chunks/");
    const bool pair = line.path == "patch/latest.txt" || line.path == "patch/latest.sig";
    if (versioned) {
      EXPECT_EQ(line.step, 1) << line.path;
      EXPECT_EQ(line.cacheControl, "public, max-age=31536000, immutable") << line.path;
    } else if (pair) {
      EXPECT_EQ(line.step, 3) << line.path;
      EXPECT_EQ(line.cacheControl, "no-store") << line.path;
    } else {
      // What is in neither group can only be the launcher, listed as Solvane.exe although the
      // source file was launcher.exe.
      EXPECT_EQ(line.path, "patch/Solvane.exe");
      EXPECT_EQ(line.step, 2);
      EXPECT_EQ(line.cacheControl, "no-cache");
    }
  }
  // Comparing whole sets catches a file the plan forgot as well as one that does not exist.
  EXPECT_EQ(listed, filesBelow(site, site)) << "every file of the server folder, once";
  // Fatal because back() on an empty vector is undefined.
  ASSERT_GE(plan.size(), 2u);
  EXPECT_EQ(plan.back().path, "patch/latest.txt");

  const Outcome one = publish("upload-plan --dir " + q(site) + " --version 268435457");
  ASSERT_EQ(one.exitCode, 0) << one.err;
  // The plan for 1.0.1 leaves out the folder of 1.0.0 but still has all chunks, the launcher and
  // the pair.
  std::set<std::string> expected = filesBelow(site, site / "patch" / "268435457");
  expected.merge(filesBelow(site, site / "patch" / "chunks"));
  expected.insert({"patch/Solvane.exe", "patch/latest.txt", "patch/latest.sig"});
  std::set<std::string> onlyNew;
  for (const PlanLine& line : planLines(one.out)) onlyNew.insert(line.path);
  EXPECT_EQ(onlyNew, expected);

  // An unknown version, a version that is no number and a folder without a published site each end
  // in exit code 1. The name \"..\" leads to an existing folder, so a check for existence alone
  // would let it through.
  EXPECT_EQ(publish("upload-plan --dir " + q(site) + " --version 268435999").exitCode, 1);
  EXPECT_EQ(publish("upload-plan --dir " + q(site) + " --version ..").exitCode, 1);
  EXPECT_EQ(publish("upload-plan --dir " + q(work / "game")).exitCode, 1);
}

}  // namespace
}  // namespace solvane::test
