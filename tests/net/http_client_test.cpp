#include "net/http_client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/fault_server.h"
#include "support/nginx_server.h"
#include "support/server_process.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"

namespace solvane {
namespace {

using test::FaultRoute;
using test::FaultServer;
using test::readFile;
using test::ServerIdentity;
using test::TempDir;
using test::testCertificates;
using test::writeFile;

std::uint64_t secondsNow() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initHttpLibrary(); }
  // A client with a handle that trusts the test CA only.
  static std::unique_ptr<HttpClient> trustingClient(std::int64_t stallMs = kStallTimeoutMs) {
    auto client = std::make_unique<HttpClient>(stallMs, testCertificates().caFile.string());
    client->reset();
    return client;
  }
  TempDir dir_;
};

TEST_F(HttpClientTest, AcceptsOnlyAVerifiedCertificateForTheHostName) {
  struct Case {
    std::string name;
    ServerIdentity identity;
    bool trustTestCa;
    bool expected;
  };
  const Case cases[] = {
      {"CA-signed for localhost", ServerIdentity::Localhost, true, true},
      {"CA-signed for another host", ServerIdentity::OtherHost, true, false},
      {"self-signed", ServerIdentity::SelfSigned, true, false},
      {"test CA not in the system store", ServerIdentity::Localhost, false, false},
  };
  for (const auto& c : cases) {
    FaultServer server({FaultRoute::respond("/doc", 200, "text")}, c.identity);
    HttpClient client(kStallTimeoutMs, c.trustTestCa ? testCertificates().caFile.string() : "");
    client.reset();
    std::string body;
    EXPECT_EQ(client.fetchToMemory(server.baseUrl() + "/doc", body), c.expected) << c.name;
    // A rejected server never sees the request.
    EXPECT_EQ(server.requestLog().size(), c.expected ? 1u : 0u) << c.name;
  }
}

TEST_F(HttpClientTest, SucceedsOnlyWithAFinalStatusOf200) {
  struct Case {
    FaultRoute route;
    bool expected;
    std::string body;  // checked on success
  };
  const Case cases[] = {
      {FaultRoute::respond("/ok", 200, "payload"), true, "payload"},
      {FaultRoute::respond("/empty", 200), true, ""},
      {FaultRoute::redirect("/moved", 302, "/ok"), true, "payload"},
      {FaultRoute::redirect("/moved-for-good", 301, "/ok"), true, "payload"},
      {FaultRoute::redirect("/nowhere", 302, ""), false, ""},
      {FaultRoute::redirect("/to-missing", 302, "/missing"), false, ""},
      {FaultRoute::respond("/created", 201, "x"), false, ""},
      {FaultRoute::respond("/no-content", 204), false, ""},
      {FaultRoute::respond("/partial", 206, "x"), false, ""},
      {FaultRoute::respond("/not-modified", 304), false, ""},
      {FaultRoute::respond("/forbidden", 403, "x"), false, ""},
      {FaultRoute::respond("/error", 500, "x"), false, ""},
      {FaultRoute::cutShort("/cut", std::string(5000, 'c'), 100), false, ""},
  };
  std::vector<FaultRoute> routes;
  for (const auto& c : cases) routes.push_back(c.route);
  FaultServer server(routes);
  const auto client = trustingClient();
  for (const auto& c : cases) {
    std::string body;
    EXPECT_EQ(client->fetchToMemory(server.baseUrl() + c.route.path, body), c.expected)
        << c.route.path;
    if (c.expected) {
      EXPECT_EQ(body, c.body) << c.route.path;
    }

    const std::filesystem::path local = dir_ / "files" / "download";
    EXPECT_EQ(client->fetchToFile(server.baseUrl() + "/", c.route.path.substr(1), local.wstring(),
                                  nullptr, nullptr),
              c.expected)
        << c.route.path;
    if (c.expected) {
      EXPECT_EQ(readFile(local), c.body) << c.route.path;
    }
  }
}

TEST_F(HttpClientTest, DoesNotFollowARedirectThatLeavesTls) {
  writeFile(dir_ / "plain" / "doc", "unverified");
  const int port = test::freeLocalPort();
  test::ServerProcess plain({"python3", "-m", "http.server", "--bind", "127.0.0.1",
                             std::to_string(port), "--directory", (dir_ / "plain").string()},
                            dir_ / "plain.log");
  ASSERT_TRUE(test::waitForLocalPort(port, plain, std::chrono::seconds(10)));
  const std::string plainUrl = "http://127.0.0.1:" + std::to_string(port) + "/doc";
  FaultServer server({FaultRoute::redirect("/leave", 302, plainUrl)});
  const auto client = trustingClient();
  std::string body;
  EXPECT_FALSE(client->fetchToMemory(server.baseUrl() + "/leave", body));
  EXPECT_FALSE(client->fetchToFile(server.baseUrl() + "/", "leave", (dir_ / "download").wstring(),
                                   nullptr, nullptr));
  // The plain server itself answers, so only the redirect rule refused it.
  HttpClient direct(kStallTimeoutMs, "");
  direct.reset();
  std::string plainBody;
  EXPECT_TRUE(direct.fetchToMemory(plainUrl, plainBody));
  EXPECT_EQ(plainBody, "unverified");
}

TEST_F(HttpClientTest, DocumentRequestsCarryTheTimeAndAreCutTo511Characters) {
  FaultServer server({});
  const auto client = trustingClient();
  std::string body;
  const std::uint64_t before = secondsNow();
  const std::string longUrl =
      server.baseUrl() + "/" + std::string(500 - server.baseUrl().size() - 1, 'p');
  ASSERT_EQ(longUrl.size(), 500u);
  client->fetchToMemory(server.baseUrl() + "/patch/latest.txt", body);
  client->fetchToMemory(longUrl, body);
  const std::uint64_t after = secondsNow();

  const auto log = server.requestLog();
  ASSERT_EQ(log.size(), 2u);
  const std::string prefix = "/patch/latest.txt?v=";
  ASSERT_EQ(log[0].substr(0, prefix.size()), prefix);
  const std::string number = log[0].substr(prefix.size());
  ASSERT_FALSE(number.empty());
  ASSERT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << log[0];
  const std::uint64_t stamp = std::stoull(number);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);

  // 500 + "?v=" leaves room for 8 of the 10 digits of the time.
  const std::string expectedStart = longUrl.substr(server.baseUrl().size()) + "?v=";
  ASSERT_EQ(log[1].size(), 511 - server.baseUrl().size());
  EXPECT_EQ(log[1].substr(0, expectedStart.size()), expectedStart);
  const std::string digits = log[1].substr(expectedStart.size());
  EXPECT_TRUE(std::to_string(before).starts_with(digits) ||
              std::to_string(after).starts_with(digits))
      << digits;
}

TEST_F(HttpClientTest, FileRequestsEscapeTheWholeRemotePath) {
  struct Case {
    std::string remotePath;
    std::string target;  // as the server sees it
  };
  const Case cases[] = {
      {"data/a b.pak.gz", "/files/data%2Fa%20b.pak.gz"},
      {"d\xC3\xA9j\xC3\xA0.txt.gz", "/files/d%C3%A9j%C3%A0.txt.gz"},
      {"-._~AZaz09+&?#%.gz", "/files/-._~AZaz09%2B%26%3F%23%25.gz"},
  };
  std::vector<FaultRoute> routes;
  for (const auto& c : cases) routes.push_back(FaultRoute::respond(c.target, 200, c.remotePath));
  FaultServer server(routes);
  const auto client = trustingClient();
  for (const auto& c : cases) {
    const std::filesystem::path local = dir_ / "game" / "file.gz";
    EXPECT_TRUE(client->fetchToFile(server.baseUrl() + "/files/", c.remotePath, local.wstring(),
                                    nullptr, nullptr))
        << c.target;
    EXPECT_EQ(readFile(local), c.remotePath);
  }
  std::vector<std::string> targets;
  for (const auto& c : cases) targets.push_back(c.target);
  EXPECT_EQ(server.requestLog(), targets);  // and no cache-busting query on files
}

TEST_F(HttpClientTest, FailsWithoutContactingTheServerWhenItCannotStart) {
  FaultServer server({FaultRoute::respond("/file.gz", 200, "data")});
  writeFile(dir_ / "blocker", "a file where a folder is needed");
  const std::wstring blocked = (dir_ / "blocker" / "sub" / "file.gz").wstring();
  const std::wstring fine = (dir_ / "new" / "folders" / "file.gz").wstring();

  const auto client = trustingClient();
  EXPECT_FALSE(client->fetchToFile(server.baseUrl() + "/", "file.gz", blocked, nullptr, nullptr));
  HttpClient withoutHandle(kStallTimeoutMs, testCertificates().caFile.string());
  std::string body;
  EXPECT_FALSE(withoutHandle.fetchToMemory(server.baseUrl() + "/file.gz", body));
  EXPECT_FALSE(
      withoutHandle.fetchToFile(server.baseUrl() + "/", "file.gz", fine, nullptr, nullptr));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "new"));
  const auto released = trustingClient();
  released->release();
  EXPECT_FALSE(released->fetchToMemory(server.baseUrl() + "/file.gz", body));
  EXPECT_TRUE(server.requestLog().empty());

  // The same request from a usable client and folder does reach the server.
  EXPECT_TRUE(client->fetchToFile(server.baseUrl() + "/", "file.gz", fine, nullptr, nullptr));
  EXPECT_EQ(server.requestLog().size(), 1u);
}

TEST_F(HttpClientTest, FileThatCannotBeCompletedOnDiskFails) {
  // Small enough to sit in the stdio buffer until the file is closed.
  FaultServer server({FaultRoute::respond("/small.gz", 200, "small body")});
  const auto client = trustingClient();
  EXPECT_FALSE(
      client->fetchToFile(server.baseUrl() + "/", "small.gz", L"/dev/full", nullptr, nullptr));
}

TEST_F(HttpClientTest, ProgressCountsThisTransferAndAccumulatesAcrossTransfers) {
  const std::string big(300000, 'b');
  const std::string small(1000, 's');
  FaultServer server(
      {FaultRoute::respond("/big.gz", 200, big), FaultRoute::respond("/small.gz", 200, small)});
  const auto client = trustingClient();
  std::atomic<std::int32_t> transfer = 7;
  std::atomic<std::int64_t> done = 1000;
  const std::wstring local = (dir_ / "file.gz").wstring();

  ASSERT_TRUE(client->fetchToFile(server.baseUrl() + "/", "big.gz", local, &transfer, &done));
  EXPECT_EQ(transfer, 300000);
  EXPECT_EQ(done, 1000 + 300000);
  ASSERT_TRUE(client->fetchToFile(server.baseUrl() + "/", "small.gz", local, &transfer, &done));
  EXPECT_EQ(transfer, 1000);
  EXPECT_EQ(done, 1000 + 300000 + 1000);
  ASSERT_TRUE(client->fetchToFile(server.baseUrl() + "/", "small.gz", local, &transfer, nullptr));
  EXPECT_EQ(transfer, 1000);
}

TEST_F(HttpClientTest, AbortsAStalledTransferButNotASlowOne) {
  FaultServer server({FaultRoute::silent("/silent"), FaultRoute::drip("/drip", "drip-drip", 300)});
  const auto client = trustingClient(1500);
  std::string body;
  EXPECT_FALSE(client->fetchToMemory(server.baseUrl() + "/silent", body));
  EXPECT_FALSE(client->fetchToFile(server.baseUrl() + "/", "silent", (dir_ / "f").wstring(),
                                   nullptr, nullptr));
  body.clear();
  EXPECT_TRUE(client->fetchToMemory(server.baseUrl() + "/drip", body));
  EXPECT_EQ(body, "drip-drip");
}

TEST_F(HttpClientTest, DecodesCompressedResponses) {
  writeFile(dir_ / "plain.txt", std::string(20000, 'z') + "end");
  const std::string gzipBody =
      test::commandOutput("gzip -c -n " + test::shellQuote((dir_ / "plain.txt").string()));
  FaultRoute encoded = FaultRoute::respond("/encoded", 200, gzipBody);
  encoded.headers.emplace_back("Content-Encoding", "gzip");
  FaultServer server({encoded});
  const auto client = trustingClient();
  std::string body;
  EXPECT_TRUE(client->fetchToMemory(server.baseUrl() + "/encoded", body));
  EXPECT_EQ(body, readFile(dir_ / "plain.txt"));

  // nginx compresses on request; the file still arrives as it is on the server.
  test::NginxOptions options;
  options.gzip = true;
  test::NginxServer nginx(dir_.path(), options);
  EXPECT_TRUE(client->fetchToFile(nginx.baseUrl() + "/", "plain.txt", (dir_ / "copy.txt").wstring(),
                                  nullptr, nullptr));
  EXPECT_EQ(readFile(dir_ / "copy.txt"), readFile(dir_ / "plain.txt"));
  EXPECT_EQ(nginx.requestLog(1), std::vector<std::string>{"/plain.txt"});
}

}  // namespace
}  // namespace solvane
