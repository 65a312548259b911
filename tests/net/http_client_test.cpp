/*
 * Runs the HTTPS client against local servers with scripted answers and checks two things: the
 * FailureCause that comes back and the server's log of what was really asked. Documents go through
 * fetchToMemory and files through fetchToFile; the body limit test also drives startTransfer
 * followed by waitForFinished. A client needs reset before its first fetch: the fixture's
 * trustingClient has done that, while tests that build an HttpClient themselves call it, except
 * where the missing handle is the point. Downloads land in the fixture's dir_, and the folders for
 * them must be there beforehand, because the client creates none.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "http_client_fixture.h"
#include "support/fault_server.h"
#include "support/nginx_server.h"
#include "support/server_process.h"
#include "support/test_support.h"
#include "support/this_system.h"
#include "support/tls_fixture.h"

namespace solvane {
namespace {

using test::FaultRoute;
using test::FaultServer;
using test::kThisSystem;
using test::readFile;
using test::ServerIdentity;
using test::TempDir;
using test::testCertificates;
using test::writeFile;

// A request's cause: empty on success (shown in full when it is not).
#define EXPECT_OK(cause) EXPECT_EQ(describeCause(cause), "")
// Ends the test at once on a failure, for steps whose result the following lines build on.
#define ASSERT_OK(cause) ASSERT_EQ(describeCause(cause), "")
// Asks only for some cause, where the test does not pin down which one.
#define EXPECT_FAILS(cause) EXPECT_FALSE((cause).empty())

std::uint64_t secondsNow() {
  using namespace std::chrono;
  // The cast drops the fraction, so a stamp taken between two calls may equal either of them;
  // comparisons have to include both ends.
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The refusals must come from the handshake: the request never shows up in the server's log, and
// the cause names the certificate instead of a general transfer error.
TEST_F(HttpClientTest, AcceptsOnlyAVerifiedCertificateForTheHostName) {
  struct Case {
    std::string name;
    ServerIdentity identity;
    // Chosen per case, which is why this test builds its clients by hand: trustingClient has the
    // test CA's bundle built in.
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
    // A new server for each case, since the identity is given at construction and the log has to
    // start empty for the count below.
    FaultServer server({FaultRoute::respond("/doc", 200, "text")}, c.identity);
    HttpClient client(kStallTimeoutMs, c.trustTestCa ? testCertificates().caBundle : "");
    client.reset();
    std::string body;
    const FailureCause cause = client.fetchToMemory(server.baseUrl() + "/doc", body);
    EXPECT_EQ(cause.empty(), c.expected) << c.name;
    // A rejected server never sees the request.
    EXPECT_EQ(server.requestLog().size(), c.expected ? 1u : 0u) << c.name;
    EXPECT_EQ(cause.what, c.expected ? "" : kCauseCertificate) << c.name;
    if (!c.expected) {
      // A document request gets "?v=" and the time appended, so only the start of the target can
      // be compared. rfind with position 0 looks at the very start and nowhere else, which makes a
      // result of 0 mean "begins with".
      EXPECT_EQ(cause.target.rfind(server.baseUrl() + "/doc?v=", 0), 0u) << cause.target;
      EXPECT_NE(cause.transferError.find("certificate"), std::string::npos) << cause.transferError;
      // A bad certificate is the other side's failure; local is kept for trouble on this machine,
      // such as a file that cannot be created.
      EXPECT_FALSE(cause.local) << c.name;
    }
  }
}

// Each route is fetched twice through the same client, as a document and as a file, so this also
// shows that a failed request leaves the client usable for the next one.
TEST_F(HttpClientTest, SucceedsOnlyWithAFinalStatusOf200) {
  struct Case {
    FaultRoute route;
    bool expected;
    std::string body;  // checked on success
    std::string_view cause;
    long status;  // the final status a failure reports
  };
  // The status reported is that of the last answer: /to-missing gives 302 and then 404 for a route
  // that does not exist, so 404 counts. /cut had already answered 200 when its body broke off, so
  // its cause is the transfer and not the status. Other 2xx answers fail as well, since they do
  // not promise the whole body.
  const Case cases[] = {
      {FaultRoute::respond("/ok", 200, "payload"), true, "payload", "", 0},
      {FaultRoute::respond("/empty", 200), true, "", "", 0},
      {FaultRoute::redirect("/moved", 302, "/ok"), true, "payload", "", 0},
      {FaultRoute::redirect("/moved-for-good", 301, "/ok"), true, "payload", "", 0},
      {FaultRoute::redirect("/nowhere", 302, ""), false, "", kCauseHttpStatus, 302},
      {FaultRoute::redirect("/to-missing", 302, "/missing"), false, "", kCauseHttpStatus, 404},
      {FaultRoute::respond("/created", 201, "x"), false, "", kCauseHttpStatus, 201},
      {FaultRoute::respond("/no-content", 204), false, "", kCauseHttpStatus, 204},
      {FaultRoute::respond("/partial", 206, "x"), false, "", kCauseHttpStatus, 206},
      {FaultRoute::respond("/not-modified", 304), false, "", kCauseHttpStatus, 304},
      {FaultRoute::respond("/forbidden", 403, "x"), false, "", kCauseHttpStatus, 403},
      {FaultRoute::respond("/error", 500, "x"), false, "", kCauseHttpStatus, 500},
      {FaultRoute::cutShort("/cut", std::string(5000, 'c'), 100), false, "", kCauseTransfer, 200},
  };
  std::vector<FaultRoute> routes;
  for (const auto& c : cases) routes.push_back(c.route);
  FaultServer server(routes);
  const auto client = trustingClient();
  // fetchToFile does not make folders, so without this each file request would fail before
  // reaching the server.
  std::filesystem::create_directories(dir_ / "files");
  for (const auto& c : cases) {
    std::string body;
    const FailureCause memoryCause = client->fetchToMemory(server.baseUrl() + c.route.path, body);
    EXPECT_EQ(memoryCause.empty(), c.expected) << c.route.path;
    if (c.expected) {
      EXPECT_EQ(body, c.body) << c.route.path;
    }
    EXPECT_EQ(memoryCause.what, c.cause) << c.route.path;
    EXPECT_EQ(memoryCause.httpStatus, c.status) << c.route.path;
    // A failure names the URL that was asked for, not the one a redirect led to: /to-missing is
    // reported, not /missing.
    EXPECT_EQ(
        memoryCause.target.rfind(c.expected ? "" : server.baseUrl() + c.route.path + "?v=", 0), 0u)
        << memoryCause.target;

    // The same path serves all cases, so a success must replace what an earlier one left: /empty
    // comes after /ok and has to leave an empty file, not "payload".
    const std::filesystem::path local = dir_ / "files" / "download";
    // The base URL ends with the slash, so substr(1) takes it off the route's path. The two null
    // pointers are the progress counters, which a caller may leave out.
    const FailureCause fileCause = client->fetchToFile(
        server.baseUrl() + "/", c.route.path.substr(1), local.wstring(), nullptr, nullptr);
    EXPECT_EQ(fileCause.empty(), c.expected) << c.route.path;
    if (c.expected) {
      EXPECT_EQ(readFile(local), c.body) << c.route.path;
    }
    EXPECT_EQ(fileCause.what, c.cause) << c.route.path;
    EXPECT_EQ(fileCause.httpStatus, c.status) << c.route.path;
    EXPECT_FALSE(fileCause.local) << c.route.path;
  }
}

TEST_F(HttpClientTest, FollowsTenRedirectsButNotAnEleventhSoALoopEnds) {
  // Chains of n hops: /n-0 -> /n-1 -> ... -> /n-n, which answers.
  const auto chain = [](int hops) {
    std::vector<FaultRoute> routes;
    // The number of hops is part of the name, so that both chains can live on one server without
    // sharing a route.
    const std::string name = "/" + std::to_string(hops) + "-";
    for (int i = 0; i < hops; ++i) {
      routes.push_back(
          FaultRoute::redirect(name + std::to_string(i), 302, name + std::to_string(i + 1)));
    }
    // A chain of n hops has n redirects and one answer: chain(10) ends with /10-10, reached after
    // exactly ten redirects.
    routes.push_back(FaultRoute::respond(name + std::to_string(hops), 200, "arrived"));
    return routes;
  };
  std::vector<FaultRoute> routes = chain(10);
  for (FaultRoute& route : chain(11)) routes.push_back(std::move(route));
  routes.push_back(FaultRoute::redirect("/loop", 302, "/loop"));
  FaultServer server(routes);
  const auto client = trustingClient();

  std::string body;
  EXPECT_OK(client->fetchToMemory(server.baseUrl() + "/10-0", body));
  EXPECT_EQ(body, "arrived");
  // Ten redirects lead from /11-0 to /11-10, whose own redirect would be the eleventh.
  EXPECT_EQ(client->fetchToMemory(server.baseUrl() + "/11-0", body).what, kCauseTooManyRedirects);
  // Without a limit this request never ends: each hop answers at once.
  EXPECT_EQ(
      client
          ->fetchToFile(server.baseUrl() + "/", "loop", (dir_ / "loop").wstring(), nullptr, nullptr)
          .what,
      kCauseTooManyRedirects);
  const auto log = server.requestLog();
  // The first request is not a redirect, hence one more than the limit. The loop is fetched as a
  // file because its path is logged without a query, so that all its entries are equal.
  EXPECT_EQ(std::count(log.begin(), log.end(), "/loop"), kMaxRedirects + 1);
  // The client stops before asking for the last hop, rather than fetching it and throwing the
  // answer away.
  EXPECT_EQ(std::count(log.begin(), log.end(), "/11-11"), 0);
}

// The plain server keeps a log of its own, which tells a request that was never sent from one that
// was sent and whose answer was then refused.
TEST_F(HttpClientTest, NeverSpeaksPlainHttpNeitherDirectlyNorAfterARedirect) {
  writeFile(dir_ / "plain" / "doc", "unverified");
  const int port = test::freeLocalPort();
  test::ServerProcess plain({"python3", "-m", "http.server", "--bind", "127.0.0.1",
                             std::to_string(port), "--directory", test::hostPath(dir_ / "plain")},
                            dir_ / "plain.log");
  // The plain server must be listening before the client tries it; otherwise a refused connection
  // could keep the request out of its log.
  ASSERT_TRUE(test::waitForLocalPort(port, plain, std::chrono::seconds(10)));
  const std::string plainUrl = "http://127.0.0.1:" + std::to_string(port) + "/doc";
  FaultServer server({FaultRoute::redirect("/leave", 302, plainUrl)});
  const auto client = trustingClient();
  std::string body;
  EXPECT_EQ(client->fetchToMemory(server.baseUrl() + "/leave", body).what, kCauseProtocol);
  EXPECT_EQ(client
                ->fetchToFile(server.baseUrl() + "/", "leave", (dir_ / "download").wstring(),
                              nullptr, nullptr)
                .what,
            kCauseProtocol);
  // The rule holds for the first URL too, not only for the target of a redirect.
  EXPECT_EQ(client->fetchToMemory(plainUrl, body).what, kCauseProtocol);
  EXPECT_FAILS(client->fetchToFile("http://127.0.0.1:" + std::to_string(port) + "/", "doc",
                                   (dir_ / "download").wstring(), nullptr, nullptr));
  // Has to come before the request made with Python below, which puts this very line into the log.
  EXPECT_EQ(readFile(dir_ / "plain.log").find("GET /doc"), std::string::npos);

  // The plain server itself answers, so only the protocol rule refused it.
  EXPECT_EQ(test::commandOutput("python3 -c 'import sys, urllib.request; "
                                "sys.stdout.write(urllib.request.urlopen(sys.argv[1]).read()"
                                ".decode())' " +
                                test::shellQuote(plainUrl)),
            "unverified");
  // Shows that the log does record such a request, so its absence above means something.
  EXPECT_NE(readFile(dir_ / "plain.log").find("GET /doc"), std::string::npos);
}

TEST_F(HttpClientTest, DocumentRequestsCarryTheTimeAndAreCutTo511Characters) {
  // There are no routes: both requests fail, and only the targets in the log matter.
  FaultServer server({});
  const auto client = trustingClient();
  std::string body;
  const std::uint64_t before = secondsNow();
  // The padding depends on the base URL, whose port varies. With a base of 23 characters it is 476
  // letters: 23 + 1 + 476 = 500.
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
  // Checked before stoull, which would throw on a text without digits and would silently ignore
  // anything after them.
  ASSERT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << log[0];
  const std::uint64_t stamp = std::stoull(number);
  // The stamp was taken between the two clock readings, so it lies within them, ends included.
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);

  // 500 + "?v=" leaves room for 8 of the 10 digits of the time.
  const std::string expectedStart = longUrl.substr(server.baseUrl().size()) + "?v=";
  // The log holds the path and query without the scheme and host, so the length of the base URL is
  // taken off the 511.
  ASSERT_EQ(log[1].size(), 511 - server.baseUrl().size());
  EXPECT_EQ(log[1].substr(0, expectedStart.size()), expectedStart);
  const std::string digits = log[1].substr(expectedStart.size());
  // The clock may move on between the readings, and the stamp may match either. Eight of ten
  // digits change only every 100 seconds, so the two starts differ only when such a boundary is
  // crossed during the test.
  EXPECT_TRUE(std::to_string(before).starts_with(digits) ||
              std::to_string(after).starts_with(digits))
      << digits;
}

// The remote path is escaped as one piece and appended to the base URL, which is itself left
// alone: the slashes around "files" stay.
TEST_F(HttpClientTest, FileRequestsEscapeTheWholeRemotePath) {
  struct Case {
    std::string remotePath;
    std::string target;  // as the server sees it
  };
  // A slash inside the remote path becomes %2F, and a character outside ASCII is escaped byte by
  // byte in UTF-8, so the two bytes C3 A9 become %C3%A9. Letters, digits and -._~ pass unchanged.
  const Case cases[] = {
      {"data/a b.pak.gz", "/files/data%2Fa%20b.pak.gz"},
      {"d\xC3\xA9j\xC3\xA0.txt.gz", "/files/d%C3%A9j%C3%A0.txt.gz"},
      {"-._~AZaz09+&?#%.gz", "/files/-._~AZaz09%2B%26%3F%23%25.gz"},
  };
  std::vector<FaultRoute> routes;
  // Each route answers with its own remote path, so a request that reached the wrong route would
  // show in the file.
  for (const auto& c : cases) routes.push_back(FaultRoute::respond(c.target, 200, c.remotePath));
  FaultServer server(routes);
  const auto client = trustingClient();
  for (const auto& c : cases) {
    std::filesystem::create_directories(dir_ / "game");
    const std::filesystem::path local = dir_ / "game" / "file.gz";
    EXPECT_OK(client->fetchToFile(server.baseUrl() + "/files/", c.remotePath, local.wstring(),
                                  nullptr, nullptr))
        << c.target;
    EXPECT_EQ(readFile(local), c.remotePath);
  }
  std::vector<std::string> targets;
  for (const auto& c : cases) targets.push_back(c.target);
  // Compares the whole log: one request per file, in order.
  EXPECT_EQ(server.requestLog(), targets);  // and no cache-busting query on files
}

// What keeps a request from starting here is either the local file or the client's missing handle.
// The server's log stays empty throughout, until the last request proves that it would have been
// filled.
TEST_F(HttpClientTest, FailsWithoutContactingTheServerWhenItCannotStart) {
  FaultServer server({FaultRoute::respond("/file.gz", 200, "data")});
  writeFile(dir_ / "blocker", "a file where a folder is needed");
  const std::wstring blocked = (dir_ / "blocker" / "sub" / "file.gz").wstring();
  const std::wstring fine = (dir_ / "new" / "folders" / "file.gz").wstring();

  const auto client = trustingClient();
  // Folders are the caller's to make: a missing one is no more created here
  // than one blocked by a file.
  struct Case {
    std::wstring path;
    int error;
  };
  // The two paths fail with different system errors: in one a file stands where a folder is
  // needed, in the other the folder is simply absent. The numbers depend on the platform and come
  // from kThisSystem.
  const Case cases[] = {{blocked, kThisSystem.fileForFolder}, {fine, kThisSystem.missingFolder}};
  for (const Case& c : cases) {
    const FailureCause cause =
        client->fetchToFile(server.baseUrl() + "/", "file.gz", c.path, nullptr, nullptr);
    EXPECT_EQ(cause.what, kCauseCreateFile);
    // For a local failure the target is the file's path, not the URL.
    EXPECT_EQ(cause.target, std::filesystem::path(c.path).string());
    EXPECT_EQ(cause.systemError, c.error);
    EXPECT_FALSE(cause.systemMessage.empty());
    EXPECT_TRUE(cause.local);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "new"));
  // reset is deliberately not called, so this client has no handle.
  HttpClient withoutHandle(kStallTimeoutMs, testCertificates().caBundle);
  std::string body;
  EXPECT_EQ(withoutHandle.fetchToMemory(server.baseUrl() + "/file.gz", body).what, kCauseNoHandle);
  // The folder is made now, so that the missing handle is the only thing left to fail on.
  std::filesystem::create_directories(dir_ / "new" / "folders");
  const FailureCause noHandle =
      withoutHandle.fetchToFile(server.baseUrl() + "/", "file.gz", fine, nullptr, nullptr);
  EXPECT_EQ(noHandle.what, kCauseNoHandle);
  EXPECT_FALSE(noHandle.local);
  const auto released = trustingClient();
  // release gives up the handle that trustingClient's reset made, which leaves the client unable
  // to fetch.
  released->release();
  EXPECT_FAILS(released->fetchToMemory(server.baseUrl() + "/file.gz", body));
  // Must stay ahead of the request below, which does reach the server.
  EXPECT_TRUE(server.requestLog().empty());

  // The same request from a usable client into an existing folder does reach
  // the server.
  EXPECT_OK(client->fetchToFile(server.baseUrl() + "/", "file.gz", fine, nullptr, nullptr));
  EXPECT_EQ(server.requestLog().size(), 1u);
}

// An error that appears only on closing the file must be reported just like one during the
// transfer, or a truncated file would pass for a finished one.
TEST_F(HttpClientTest, AFullDiskIsALocalWriteFailure) {
  // The small body sits in the stdio buffer until the file is closed; the
  // large one fails inside the transfer.
  FaultServer server({FaultRoute::respond("/small.gz", 200, "small body"),
                      FaultRoute::respond("/large.gz", 200, std::string(300000, 'l'))});
  const auto client = trustingClient();
  const std::string device = kThisSystem.fullDeviceAsWritten;
  for (const char* name : {"small.gz", "large.gz"}) {
    // The limit is given outright and equals the larger body, so that the full disk is the only
    // reason to fail.
    const FailureCause cause = client->fetchToFile(
        server.baseUrl() + "/", name, kThisSystem.fullDevice, nullptr, nullptr, 300000);
    EXPECT_EQ(cause.what, kCauseWrite) << name;
    EXPECT_EQ(cause.target, device) << name;
    EXPECT_EQ(cause.systemError, kThisSystem.diskFull) << name;
    EXPECT_TRUE(cause.local) << name;
    // The parts are compared separately, since the wording of the system's message differs between
    // platforms.
    EXPECT_EQ(describeCause(cause).rfind("write: " + device + " (", 0), 0u) << describeCause(cause);
    EXPECT_NE(describeCause(cause).find("error " + std::to_string(kThisSystem.diskFull) + ": " +
                                        cause.systemMessage),
              std::string::npos)
        << describeCause(cause);
  }
}

// The first counter belongs to the current transfer and starts over with each one; the second is a
// running total that the client only adds to.
TEST_F(HttpClientTest, ProgressCountsThisTransferAndAccumulatesAcrossTransfers) {
  const std::string big(300000, 'b');
  const std::string small(1000, 's');
  FaultServer server(
      {FaultRoute::respond("/big.gz", 200, big), FaultRoute::respond("/small.gz", 200, small)});
  const auto client = trustingClient();
  // Starting from 7 shows that an old value is replaced: with adding, the first transfer would end
  // at 300007.
  std::atomic<std::int64_t> transfer = 7;
  // Starting from 1000 shows that the total is kept: 1000 + 300000 + 1000 gives 302000 after the
  // second file.
  std::atomic<std::int64_t> done = 1000;
  const std::wstring local = (dir_ / "file.gz").wstring();

  ASSERT_OK(client->fetchToFile(server.baseUrl() + "/", "big.gz", local, &transfer, &done, 300000));
  EXPECT_EQ(transfer, 300000);
  EXPECT_EQ(done, 1000 + 300000);
  ASSERT_OK(client->fetchToFile(server.baseUrl() + "/", "small.gz", local, &transfer, &done));
  EXPECT_EQ(transfer, 1000);
  EXPECT_EQ(done, 1000 + 300000 + 1000);
  // The counters are independent: leaving out the total does not stop the count of this transfer.
  ASSERT_OK(client->fetchToFile(server.baseUrl() + "/", "small.gz", local, &transfer, nullptr));
  EXPECT_EQ(transfer, 1000);
}

TEST_F(HttpClientTest, AbortsAStalledTransferButNotASlowOne) {
  // The nine bytes of the drip come 300 ms apart and take more than two seconds in all. That is
  // longer than the 1500 ms allowed below, but no single gap comes near it, so only a rule about
  // silence lets it through.
  FaultServer server({FaultRoute::silent("/silent"), FaultRoute::drip("/drip", "drip-drip", 300)});
  const auto client = trustingClient(1500);
  std::string body;
  EXPECT_EQ(client->fetchToMemory(server.baseUrl() + "/silent", body).what, kCauseStalled);
  const FailureCause stalled = client->fetchToFile(server.baseUrl() + "/", "silent",
                                                   (dir_ / "f").wstring(), nullptr, nullptr);
  EXPECT_EQ(stalled.what, kCauseStalled);
  // A file request has no query, so the whole target can be compared.
  EXPECT_EQ(stalled.target, server.baseUrl() + "/silent");
  EXPECT_FALSE(stalled.local);
  EXPECT_EQ(describeCause(stalled).rfind("transfer stalled: " + server.baseUrl() +
                                             "/silent (no data for more than "
                                             "1500 ms; ",
                                         0),
            0u)
      << describeCause(stalled);
  body.clear();
  EXPECT_OK(client->fetchToMemory(server.baseUrl() + "/drip", body));
  EXPECT_EQ(body, "drip-drip");
}

// The three ways a body can leave the client; the limit has to hold on each.
enum class Fetch { ToMemory, ToFile, Transfer };

struct LimitCase {
  const char* name;
  std::string path;
  Fetch fetch;
  // Bytes of the body after decoding, passed to the client as the most it may accept.
  std::int64_t limit;
  std::string_view cause;  // empty: the fetch succeeds
  // What the server answers. A failure reports it, while a success reports 0.
  long status;
  std::int64_t passed = 0;  // the limit a too large body passed, when not `limit`
};

// A gzip stream of empty stored blocks, 5 bytes each: it decodes to nothing.
std::string compressedNothing(std::size_t blocks) {
  // The lengths are given because the data contains zero bytes, at which a plain C string would
  // end.
  std::string stream("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  for (std::size_t i = 0; i < blocks; ++i) stream.append("\x00\x00\x00\xff\xff", 5);
  return stream;
}

TEST_F(HttpClientTest, EveryBodyStopsAtItsLimitCountedAfterDecoding) {
  const std::string bomb = test::gzipBomb();
  // Less than 3 MiB travels over the network, so the size as sent would say little about the size
  // after decoding.
  ASSERT_LT(bomb.size(), std::size_t{3} << 20);
  FaultRoute encodedBomb = FaultRoute::respond("/bomb", 200, bomb);
  encodedBomb.headers.emplace_back("Content-Encoding", "gzip");
  // 400000 blocks of 5 bytes and the 10 bytes in front make 2000010 bytes that decode to an empty
  // body. A limit on decoded bytes alone would never be reached, so received bytes have to be
  // bounded as well.
  FaultRoute nothing = FaultRoute::respond("/nothing", 200, compressedNothing(400000));
  nothing.headers.emplace_back("Content-Encoding", "gzip");
  FaultServer server({encodedBomb, nothing, FaultRoute::endless("/endless", "no end in sight "),
                      FaultRoute::respond("/exact", 200, std::string(1000, 'e')),
                      FaultRoute::respond("/missing", 404, std::string(5000, 'p'))});
  const auto client = trustingClient();
  // The 1000-byte body marks the boundary: a limit of 1000 accepts it and 999 does not, so the
  // limit itself is still allowed.
  const LimitCase cases[] = {
      {"gzip bomb as a document", "/bomb", Fetch::ToMemory, kDefaultBodyLimit, kCauseTooLarge, 200},
      {"gzip bomb as a file", "/bomb", Fetch::ToFile, 1 << 20, kCauseTooLarge, 200},
      {"endless document", "/endless", Fetch::ToMemory, kDefaultBodyLimit, kCauseTooLarge, 200},
      // Counted as received: 64 KiB more and what encoding may add.
      {"2 MB decoding to nothing", "/nothing", Fetch::ToMemory, kDefaultBodyLimit, kCauseTooLarge,
       200, kDefaultBodyLimit + kDefaultBodyLimit / 1024 + kDefaultBodyLimit},
      {"endless file", "/endless", Fetch::ToFile, 100000, kCauseTooLarge, 200},
      {"endless transfer", "/endless", Fetch::Transfer, 100000, kCauseTooLarge, 200},
      {"exactly the limit", "/exact", Fetch::ToMemory, 1000, "", 200},
      {"exactly the limit, to a file", "/exact", Fetch::ToFile, 1000, "", 200},
      {"exactly the limit, transferred", "/exact", Fetch::Transfer, 1000, "", 200},
      {"one byte over", "/exact", Fetch::ToMemory, 999, kCauseTooLarge, 200},
      {"one byte over, transferred", "/exact", Fetch::Transfer, 999, kCauseTooLarge, 200},
      // An error page larger than a small limit still fails by its status.
      {"error page", "/missing", Fetch::ToFile, 10, kCauseHttpStatus, 404},
      {"error page, transferred", "/missing", Fetch::Transfer, 10, kCauseHttpStatus, 404},
  };
  for (const LimitCase& c : cases) {
    std::string received;
    FailureCause cause;
    if (c.fetch == Fetch::ToMemory) {
      cause = client->fetchToMemory(server.baseUrl() + c.path, received, c.limit);
    } else if (c.fetch == Fetch::ToFile) {
      const std::wstring local = (dir_ / "file").wstring();
      cause = client->fetchToFile(server.baseUrl() + "/", c.path.substr(1), local, nullptr, nullptr,
                                  c.limit);
      received = readFile(dir_ / "file");
    } else {
      FileTransfer transfer;
      transfer.baseUrl = server.baseUrl() + "/";
      transfer.remotePath = c.path.substr(1);
      transfer.maxBytes = c.limit;
      // Here the client writes no file but hands over each piece as it comes; returning true lets
      // the transfer go on.
      transfer.write = [&](const char* data, std::size_t size) {
        received.append(data, size);
        return true;
      };
      // The outcome carries a pointer to a FileTransfer, so the transfer stays in scope until
      // waitForFinished has returned.
      client->startTransfer(transfer);
      std::vector<Outcome<FileTransfer*>> ended = client->waitForFinished();
      // One transfer was started, so one must end; the check also guards the access to ended[0].
      ASSERT_EQ(ended.size(), 1u) << c.name;
      cause = ended[0].cause;
    }
    EXPECT_EQ(cause.what, c.cause) << c.name << ": " << describeCause(cause);
    EXPECT_EQ(cause.httpStatus, c.cause.empty() ? 0 : c.status) << c.name;
    EXPECT_FALSE(cause.local) << c.name;
    if (c.status == 200) {
      // Holds for failures too: what goes past the limit is not handed on, even in part. Error
      // pages are left out, as they fail by their status.
      EXPECT_LE(received.size(), static_cast<std::size_t>(c.limit)) << c.name;
    }
    if (c.cause == kCauseTooLarge) {
      // Only the start is compared, because a document's URL goes on with its query.
      EXPECT_EQ(describeCause(cause).rfind("response too large: " + server.baseUrl() + c.path, 0),
                0u)
          << describeCause(cause);
      // The detail names the limit that was passed: 999 gives "more than 999 bytes". The body that
      // decodes to nothing passes the larger limit for received bytes instead, which its case
      // states in `passed`.
      EXPECT_EQ(cause.detail,
                "more than " + std::to_string(c.passed != 0 ? c.passed : c.limit) + " bytes")
          << c.name;
    }
  }
}

TEST_F(HttpClientTest, ATransferBelowTheRateFloorForAWholeWindowFails) {
  // A byte every 200 ms: the stall rule alone would never end this.
  FaultServer server({FaultRoute::drip("/drip", std::string(40, 'd'), 200),
                      FaultRoute::drip("/trickle", std::string(20, 't'), 200)});
  // The floor is a window in milliseconds and a rate in bytes per second. A byte every 200 ms is
  // about 5 bytes/s, far below 1024, so the request can fail after its first second instead of
  // running for the eight that 40 bytes take.
  HttpClient slowFails(kStallTimeoutMs, testCertificates().caBundle, RateFloor{1000, 1024});
  slowFails.reset();
  std::string body;
  const FailureCause documentCause = slowFails.fetchToMemory(server.baseUrl() + "/drip", body);
  const FailureCause fileCause = slowFails.fetchToFile(server.baseUrl() + "/", "drip",
                                                       (dir_ / "drip").wstring(), nullptr, nullptr);
  for (const FailureCause& cause : {documentCause, fileCause}) {
    EXPECT_EQ(cause.what, kCauseTooSlow);
    EXPECT_EQ(cause.target.rfind(server.baseUrl() + "/drip", 0), 0u) << cause.target;
    EXPECT_FALSE(cause.local);
    EXPECT_NE(cause.detail.find("below the floor of 1024 bytes/s"), std::string::npos)
        << cause.detail;
  }
  // The floor is on the average over its window, not on each byte's time.
  HttpClient lowFloor(kStallTimeoutMs, testCertificates().caBundle, RateFloor{3000, 1});
  lowFloor.reset();
  body.clear();
  EXPECT_OK(lowFloor.fetchToMemory(server.baseUrl() + "/trickle", body));
  EXPECT_EQ(body, std::string(20, 't'));
}

TEST_F(HttpClientTest, DecodesCompressedResponses) {
  writeFile(dir_ / "plain.txt", std::string(20000, 'z') + "end");
  // With -n the name and time of the file stay out of the gzip header, so the body depends on the
  // content alone.
  const std::string gzipBody =
      test::commandOutput("gzip -c -n " + test::shellQuote(test::hostPath(dir_ / "plain.txt")));
  FaultRoute encoded = FaultRoute::respond("/encoded", 200, gzipBody);
  encoded.headers.emplace_back("Content-Encoding", "gzip");
  FaultServer server({encoded});
  const auto client = trustingClient();
  std::string body;
  EXPECT_OK(client->fetchToMemory(server.baseUrl() + "/encoded", body));
  EXPECT_EQ(body, readFile(dir_ / "plain.txt"));

  // nginx compresses on request; the file still arrives as it is on the server.
  test::NginxOptions options;
  options.gzip = true;
  // Serves the test's own folder, where plain.txt already lies uncompressed; any compression is
  // done by nginx for the request.
  test::NginxServer nginx(dir_.path(), options);
  EXPECT_OK(client->fetchToFile(nginx.baseUrl() + "/", "plain.txt", (dir_ / "copy.txt").wstring(),
                                nullptr, nullptr));
  EXPECT_EQ(readFile(dir_ / "copy.txt"), readFile(dir_ / "plain.txt"));
  // One request was enough, and it asked for the plain name without a query.
  EXPECT_EQ(nginx.requestLog(1), std::vector<std::string>{"/plain.txt"});
}

}  // namespace
}  // namespace solvane
