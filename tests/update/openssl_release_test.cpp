// A release made only with command-line tools (gzip, sha256sum, openssl),
// independent of the publisher's code, installs through the worker.

#include <gtest/gtest.h>

#include "update_fixture.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;

// $1 game folder, $2 server folder, $3 private key, $4 packed version.
constexpr const char* kReleaseScript = R"script(set -eu
game=$1 site=$2 key=$3 version=$4
v=$site/patch/$version
mkdir -p "$v/files"
list=$site/list.plain
: > "$list"
seal() {
  pieces=$(mktemp -d)
  # 2048-bit key: 256-byte blocks carry at most 245 bytes each.
  split -b 245 -a 4 -- "$1" "$pieces/piece."
  for piece in "$pieces"/piece.*; do
    # The raw private-key operation with type 1 padding, no digest.
    openssl rsautl -sign -pkcs -inkey "$key" -in "$piece" 2>/dev/null
  done | openssl base64 -A > "$2"
  openssl dgst -sha256 -sign "$key" -out "$3" "$1"
  rm -r "$pieces"
}
cd "$game"
find . -type f | sed 's|^\./||' | LC_ALL=C sort | while IFS= read -r p; do
  mkdir -p "$v/files/$(dirname -- "$p")"
  gzip -n -c -- "$p" > "$v/files/$p.gz"
  crc=$(gzip -lv -- "$v/files/$p.gz" | awk 'NR == 2 { print toupper($2) }')
  sha=$(sha256sum -- "$v/files/$p.gz" | cut -c1-64)
  printf '%s\t%s\t%s\t%s\t%s\n' "$p" "$(stat -c %s -- "$p")" "$(stat -c %s -- "$v/files/$p.gz")" "$crc" "$sha" >> "$list"
done
seal "$list" "$v/checksums.txt" "$v/checksums.sig"
printf 'game_version=%s\nlauncher_version=115\nupdate_servers=1\n' "$version" > "$site/info.plain"
seal "$site/info.plain" "$site/patch/latest.txt" "$site/patch/latest.sig"
)script";

// The script plays the publisher: it packs the game folder, writes and seals the list and the
// patch info, and leaves a server folder in the published layout. The worker then has to accept
// it, which checks the format itself and not just that the publisher and the worker agree with
// each other.
TEST(OpensslRelease, InstallsAReleaseSealedByTheOpensslCommand) {
  TempDir work;
  GameFiles game = sampleGame();
  // Enough lines for the list to span several sealed blocks.
  for (int i = 0; i < 6; ++i) game["extra/file number " + std::to_string(i) + ".bin"] = "x";
  writeGame(work / "game", game);
  writeFile(work / "release.sh", kReleaseScript);
  const fs::path site = work / "site";
  // The arguments follow the script's order: game, site, key, version. Each path is converted for
  // the shell and quoted, so blanks can't split it. The script creates the site folder itself.
  ASSERT_EQ(runCommand("bash " + shellQuote(hostPath(work / "release.sh")) + " " +
                       shellQuote(hostPath(work / "game")) + " " + shellQuote(hostPath(site)) +
                       " " + shellQuote(hostPath(requiredEnv("SOLVANE_DEV_PRIVATE_KEY"))) + " " +
                       std::to_string(kVersion102)),
            0);
  // The script cuts the list into pieces of 245 bytes, so more than 490 bytes means at least
  // three: 491 would give 245, 245 and 1. This fails if the sample game ever gets too small to
  // exercise the joining of blocks.
  ASSERT_GT(fs::file_size(site / "list.plain"), 2 * 245u);

  NginxServer server(site);
  WorkerRun run;
  run.run(server);
  EXPECT_EQ(run.task.state, UpdateState::GameUpdated);
  // The comparison includes the six extra files, whose lines lengthened the list, so a lost or
  // garbled block would show up here.
  EXPECT_EQ(gameDifference(readGame(run.gameFolder()), game), "");
  EXPECT_EQ(run.installedGameVersion(), kVersion102);
}

}  // namespace
}  // namespace solvane::test
