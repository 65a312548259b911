// The update server behind a CDN: nginx as the origin with the repository's
// Cache-Control headers (tools/publisher/origin-cache-headers.conf), and two
// caching edges, nginx proxy_cache over TLS to the origin, in the worker's
// server list. Like many CDNs the edges ignore the query in their cache key
// and keep what carries no header for ten minutes, so only the origin's
// headers keep the patch info out of their caches.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "release.h"
#include "support/nginx_server.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"
#include "update_fixture.h"
#include "upload_plan.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;

NginxOptions originOptions() {
  return {.extraDirectives = "include " +
                             hostPath(fs::path(SOLVANE_SOURCE_DIR) / "tools" / "publisher" /
                                      "origin-cache-headers.conf") +
                             ";"};
}

// A caching proxy in front of `origin`. A stale edge also keeps latest.sig
// for a day whatever the origin says, as a misconfigured edge would.
class Edge {
 public:
  Edge(const NginxServer& origin, bool keepsLatestSig = false)
      : server_(root_.path(), options(origin, keepsLatestSig)) {}
  std::string baseUrl() const { return server_.baseUrl(); }
  std::vector<std::string> requestLog(std::size_t atLeast = 0) const {
    return server_.requestLog(atLeast);
  }

 private:
  NginxOptions options(const NginxServer& origin, bool keepsLatestSig) {
    const std::string upstream =
        "proxy_pass https://127.0.0.1:" + std::to_string(origin.port()) +
        ";\n"
        "proxy_ssl_server_name on; proxy_ssl_name localhost; proxy_ssl_verify on;\n"
        "proxy_ssl_trusted_certificate " +
        hostPath(testCertificates().caFile) +
        ";\n"
        "proxy_cache edge; proxy_cache_key $uri; proxy_cache_valid 200 10m;\n";
    std::string locations = "location / {\n" + upstream + "}\n";
    if (keepsLatestSig) {
      locations += "location = /patch/latest.sig {\n" + upstream +
                   "proxy_ignore_headers Cache-Control Expires; proxy_cache_valid 200 1d;\n}\n";
    }
    return {.httpDirectives = "proxy_cache_path " + hostPath(root_.path() / "cache") +
                              " levels=1:2 keys_zone=edge:1m use_temp_path=off;",
            .extraDirectives = locations};
  }

  TempDir root_;
  NginxServer server_;
};

std::size_t countContaining(const std::vector<std::string>& log, const std::string& piece) {
  return static_cast<std::size_t>(
      std::count_if(log.begin(), log.end(),
                    [&](const std::string& line) { return line.find(piece) != line.npos; }));
}

GameFiles nextGame() {
  GameFiles game = sampleGame();
  game["data/added in 1.0.3.pak"] = std::string(50000, 'n');
  for (auto& [path, content] : game) content += " (1.0.3)";
  return game;
}

TEST(Cdn, ANewReleaseIsInstalledThroughAWarmEdgeThatAsksTheOriginForEachArchiveOnce) {
  TempDir site;
  publish(site.path(), sampleGame(), kVersion102);
  const NginxServer origin(site.path(), originOptions());
  const Edge first(origin);
  const Edge second(origin);
  const std::vector<std::string> servers{first.baseUrl(), second.baseUrl()};
  WorkerRun warming;
  warming.run(servers);
  ASSERT_EQ(warming.task.state, UpdateState::GameUpdated);

  publish(site.path(), nextGame(), kVersion103);
  const std::size_t before = origin.requestLog().size();
  for (int player = 0; player < 2; ++player) {
    WorkerRun run;
    writeGame(run.gameFolder(), sampleGame());
    run.setInstalledGameVersion(kVersion102);
    run.run(servers);
    EXPECT_EQ(run.task.state, UpdateState::GameUpdated) << player;
    EXPECT_EQ(gameDifference(readGame(run.gameFolder()), nextGame()), "") << player;
  }
  const std::vector<std::string> log = origin.requestLog(before + 1);
  const std::vector<std::string> sinceRelease(log.begin() + static_cast<std::ptrdiff_t>(before),
                                              log.end());
  // What the new version's content needed (archives, or chunks of a file
  // that changed in part) once, for the first player; the patch info every
  // time, since the origin forbids keeping it.
  std::set<std::string> content;
  std::size_t contentRequests = 0;
  for (const std::string& target : sinceRelease) {
    if (target.find("/files/") == std::string::npos &&
        target.find("/patch/chunks/") == std::string::npos) {
      continue;
    }
    ++contentRequests;
    content.insert(target.substr(0, target.find('?')));
  }
  EXPECT_GE(countContaining(sinceRelease, "/files/"), 1u);
  EXPECT_EQ(content.size(), contentRequests) << "an archive or a chunk asked for twice";
  EXPECT_EQ(countContaining(sinceRelease, "latest.txt"), 2u);
  EXPECT_EQ(countContaining(sinceRelease, "latest.sig"), 2u);
  EXPECT_EQ(countContaining(sinceRelease, "checksums.txt"), 1u);
  EXPECT_EQ(countContaining(second.requestLog(), "latest.txt"), 0u) << "the first edge served";
}

TEST(Cdn, AnEdgeThatIsDownOrKeepsAStalePatchInfoHalfFallsThroughToTheOther) {
  for (const bool down : {true, false}) {
    SCOPED_TRACE(down ? "first edge down" : "first edge keeps an old latest.sig");
    TempDir site;
    publish(site.path(), sampleGame(), kVersion102);
    const NginxServer origin(site.path(), originOptions());
    auto stale = std::make_unique<Edge>(origin, true);
    const Edge other(origin);
    const std::string staleUrl = stale->baseUrl();
    WorkerRun warming;
    warming.run(std::vector<std::string>{staleUrl});
    ASSERT_EQ(warming.task.state, UpdateState::GameUpdated);
    publish(site.path(), nextGame(), kVersion103);
    if (down) stale.reset();

    WorkerRun run;
    writeGame(run.gameFolder(), sampleGame());
    run.setInstalledGameVersion(kVersion102);
    run.run(std::vector<std::string>{staleUrl, other.baseUrl()});
    EXPECT_EQ(run.task.state, UpdateState::GameUpdated);
    EXPECT_EQ(run.installedGameVersion(), kVersion103);
    EXPECT_EQ(gameDifference(readGame(run.gameFolder()), nextGame()), "");
    EXPECT_EQ(countContaining(other.requestLog(1), "latest.sig"), 1u) << "the other edge served";
    if (stale) {
      // The old signature does not fit the new text: nothing was fetched
      // from the stale edge beyond the pair.
      EXPECT_EQ(countContaining(stale->requestLog(), "checksums.txt"), 1u) << "only warming";
    }
  }
}

// The Cache-Control header the origin sends for `path` (as requested), or
// empty; asked by the host's Python over TLS, verified against the test CA.
std::string originCacheControl(const NginxServer& origin, const std::string& path) {
  const std::string script =
      "import http.client, ssl, sys\n"
      "context = ssl.create_default_context(cafile=sys.argv[2])\n"
      "connection = http.client.HTTPSConnection('localhost', int(sys.argv[1]), "
      "context=context)\n"
      "connection.request('HEAD', sys.argv[3])\n"
      "print(connection.getresponse().getheader('Cache-Control') or '', end='')\n";
  return commandOutput("python3 -c " + shellQuote(script) + " " + std::to_string(origin.port()) +
                       " " + shellQuote(hostPath(testCertificates().caFile)) + " " +
                       shellQuote(path));
}

// Every byte but letters, digits, '/', '.', '-' and '_' as %XX.
std::string percentEscaped(const std::string& path) {
  std::string escaped;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '/' || c == '.' || c == '-' || c == '_') {
      escaped += c;
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      escaped += {'%', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return escaped;
}

// What the upload plan names for every file, the default folder's and a
// channel's, is what the repository's origin configuration serves.
TEST(Cdn, TheOriginServesEveryFileWithTheHeaderItsUploadPlanNames) {
  TempDir site;
  publish(site.path(), sampleGame(), kVersion102, "launcher", 116);
  TempDir source;
  writeGame(source.path(), nextGame());
  publisher::ReleaseOptions beta;
  beta.gameFolder = source.path();
  beta.gameVersion = kVersion103;
  beta.terms.privateKey = requiredEnv("SOLVANE_DEV_PRIVATE_KEY");
  beta.terms.serverFolder = site.path();
  beta.terms.channel = "beta";
  publisher::publishRelease(beta);
  const NginxServer origin(site.path(), originOptions());
  std::size_t checked = 0;
  for (const std::string channel : {"", "beta"}) {
    for (const publisher::UploadItem& item :
         publisher::uploadPlan(site.path(), std::nullopt, channel)) {
      EXPECT_EQ(originCacheControl(origin, "/" + percentEscaped(item.path)), item.cacheControl)
          << item.path;
      ++checked;
    }
  }
  EXPECT_GT(checked, 20u);
  // The launcher asks for its own file with the slash escaped.
  EXPECT_EQ(originCacheControl(origin, "/patch%2FSolvane.exe"), "no-cache");
  // A file that is not there is no year-long answer.
  EXPECT_EQ(originCacheControl(origin, "/patch/268435458/files/missing.gz"), "");
}

}  // namespace
}  // namespace solvane::test
