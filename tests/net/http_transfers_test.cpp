// File transfers that run at the same time: each ends on its own, with its
// own outcome and stall clock; a range request continues a file only when
// the server sends exactly the rest; the window widens over HTTP/2.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "http_client_fixture.h"
#include "net/http_client.h"
#include "support/fault_server.h"
#include "support/nginx_server.h"
#include "support/test_support.h"
#include "support/this_system.h"
#include "support/tls_fixture.h"

namespace solvane {
namespace {

using test::FaultRoute;
using test::FaultServer;
using test::TempDir;

// Runs several transfers on one HttpClient against local servers and checks how each ends. A test
// builds a Collected, passes its transfer to startTransfer, then calls waitFor, which drains
// waitForFinished until enough have ended. Meanwhile the transfer's writer fills the body. waitFor
// files each cause in endedCauses under the transfer's address, and cause() looks it up there, so
// the order is start, wait, then read. A Collected must keep its address and outlive its transfer.
class HttpTransfers : public HttpClientTest {
 protected:
  static std::unique_ptr<HttpClient> client(std::int64_t stallMs = kStallTimeoutMs) {
    return trustingClient(stallMs);
  }
};

// The cause each transfer ended with, as waitFor was handed it.
std::map<const FileTransfer*, FailureCause>& endedCauses() {
  // Lives as long as the process, so entries of earlier tests remain. A later transfer at the same
  // address overwrites the old entry once waitFor sees it end; read before that, the lookup gives
  // an old or default-made cause.
  static std::map<const FileTransfer*, FailureCause> causes;
  return causes;
}

// A transfer whose body is collected in memory; bodies of up to 1 MiB.
struct Collected {
  // Its address is the key in endedCauses, and the writer below captures this. Moving or copying a
  // Collected would break both, so the tests keep it on the heap or in one place on the stack.
  FileTransfer transfer;
  std::string body;
  int writes = 0;

  Collected(const std::string& baseUrl, std::string remotePath, std::int64_t resumeFrom = 0) {
    transfer.baseUrl = baseUrl + "/";
    transfer.remotePath = std::move(remotePath);
    transfer.resumeFrom = resumeFrom;
    transfer.maxBytes = std::int64_t{1} << 20;
    // Counting calls apart from the bytes lets a test prove that the writer was never called.
    // Returning true accepts the data; false ends the transfer.
    transfer.write = [this](const char* data, std::size_t size) {
      ++writes;
      body.append(data, size);
      return true;
    };
  }

  // Once waitFor has seen it end.
  const FailureCause& cause() const { return endedCauses()[&transfer]; }
};

// Waits until `count` transfers have ended; the names of those that ended, in order.
std::vector<std::string> waitFor(HttpClient& http, std::size_t count) {
  // One call of waitForFinished can hand back several transfers, so the result may hold more than
  // count names.
  std::vector<std::string> ended;
  while (ended.size() < count) {
    const std::vector<Outcome<FileTransfer*>> finished = http.waitForFinished();
    // An empty list means that nothing is left to wait for. Without the break the loop would never
    // end; the shorter result then fails the caller's size check.
    if (finished.empty()) break;
    for (const Outcome<FileTransfer*>& transfer : finished) {
      endedCauses()[transfer.value] = transfer.cause;
      ended.push_back(transfer.value->remotePath);
    }
  }
  return ended;
}

TEST_F(HttpTransfers, EachEndsOnItsOwnWhileAnotherNeverAnswers) {
  const std::string big(300000, 'b');
  FaultServer server({FaultRoute::silent("/silent.gz"), FaultRoute::respond("/big.gz", 200, big),
                      FaultRoute::drip("/drip.gz", "drip", 50)});
  // The default stall rule: the silent transfer cannot end while this test runs.
  const auto http = client();
  std::atomic<std::int64_t> batchBytes = 0;
  // Starts at 5 to show that the client adds to this counter and does not overwrite it.
  std::atomic<std::int64_t> done = 5;
  std::map<std::string, std::unique_ptr<Collected>> transfers;
  for (const char* name : {"silent.gz", "big.gz", "missing.gz", "drip.gz"}) {
    auto collected = std::make_unique<Collected>(server.baseUrl(), name);
    collected->transfer.transferTarget = &batchBytes;
    collected->transfer.accumulator = &done;
    http->startTransfer(collected->transfer);
    transfers[name] = std::move(collected);
  }
  // Waits for three of the four, since the silent one would hold the test until the stall limit.
  // The names are sorted because the order of ending depends on timing.
  std::vector<std::string> ended = waitFor(*http, 3);
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<std::string>{"big.gz", "drip.gz", "missing.gz"}));
  EXPECT_EQ(http->unfinishedTransfers(), 1u);

  EXPECT_TRUE(transfers["big.gz"]->cause().empty());
  EXPECT_EQ(transfers["big.gz"]->body, big);
  EXPECT_TRUE(transfers["drip.gz"]->cause().empty());
  EXPECT_EQ(transfers["drip.gz"]->body, "drip");
  // A failed response's body never reaches the writer.
  const FailureCause& missing = transfers["missing.gz"]->cause();
  EXPECT_EQ(missing.what, kCauseHttpStatus);
  EXPECT_EQ(missing.httpStatus, 404);
  EXPECT_EQ(missing.target, server.baseUrl() + "/missing.gz");
  EXPECT_EQ(transfers["missing.gz"]->writes, 0);
  // Both counters hold the bytes of every transfer of the batch.
  EXPECT_EQ(batchBytes, static_cast<std::int64_t>(big.size() + 4));
  // 300000 bytes of big.gz and 4 of drip.gz make 300004, so done reaches 300009. The failed
  // transfer adds nothing.
  EXPECT_EQ(done, 5 + static_cast<std::int64_t>(big.size() + 4));

  // Locals are destroyed in reverse order, so the Collected objects go before the client.
  // Releasing here drops the silent transfer while its object still exists.
  http->release();  // abandons the silent one
  EXPECT_EQ(http->unfinishedTransfers(), 0u);
  EXPECT_TRUE(http->waitForFinished().empty());
}

TEST_F(HttpTransfers, OneStalledTransferFailsAloneAndOnlyByItsOwnClock) {
  FaultServer server({FaultRoute::silent("/silent.gz"), FaultRoute::respond("/a.gz", 200, "aaa"),
                      FaultRoute::drip("/slow.gz", "slow-but-alive", 100)});
  // 1500 ms is far above the 100 ms between the pieces of the dripping route, so just the silent
  // transfer runs into the limit.
  const auto http = client(1500);
  std::vector<std::unique_ptr<Collected>> transfers;
  for (const char* name : {"silent.gz", "a.gz", "slow.gz"}) {
    transfers.push_back(std::make_unique<Collected>(server.baseUrl(), name));
    http->startTransfer(transfers.back()->transfer);
  }
  ASSERT_EQ(waitFor(*http, 3).size(), 3u);
  const FailureCause& stalled = transfers[0]->cause();
  EXPECT_EQ(stalled.what, kCauseStalled);
  EXPECT_EQ(stalled.target, server.baseUrl() + "/silent.gz");
  EXPECT_EQ(stalled.detail, "no data for more than 1500 ms");
  EXPECT_FALSE(stalled.local);
  EXPECT_TRUE(transfers[1]->cause().empty());
  EXPECT_EQ(transfers[1]->body, "aaa");
  EXPECT_TRUE(transfers[2]->cause().empty());
  EXPECT_EQ(transfers[2]->body, "slow-but-alive");
}

TEST_F(HttpTransfers, TransfersThatRunAtOnceShareTheRateFloor) {
  // Each drips 20 bytes/s at most: below the floor of 24 for one transfer
  // alone, well above the third of it that each of three must bring. All
  // three end within the second window, while they still share it.
  const std::string body(50, 'd');
  FaultServer server({FaultRoute::drip("/a.gz", body, 50), FaultRoute::drip("/b.gz", body, 50),
                      FaultRoute::drip("/c.gz", body, 50)});
  // Shared by three, the floor of 24 bytes/s is 8 for each, and a drip brings up to 20. At that
  // speed 50 bytes take about 2.5 s, which outlasts the first window of 2000 ms, so the rate is
  // really judged.
  HttpClient http(kStallTimeoutMs, test::testCertificates().caBundle, RateFloor{2000, 24});
  // Needed before the first transfer: a client built directly has no handle until reset.
  http.reset();
  std::vector<std::unique_ptr<Collected>> transfers;
  for (const char* name : {"a.gz", "b.gz", "c.gz"}) {
    transfers.push_back(std::make_unique<Collected>(server.baseUrl(), name));
    http.startTransfer(transfers.back()->transfer);
  }
  ASSERT_EQ(waitFor(http, 3).size(), 3u);
  for (const auto& collected : transfers) {
    EXPECT_TRUE(collected->cause().empty())
        << collected->transfer.remotePath << ": " << describeCause(collected->cause());
    EXPECT_EQ(collected->body, body);
  }
}

TEST_F(HttpTransfers, ARangeRequestContinuesOnlyWhenTheServerSendsTheRest) {
  std::string body;
  // Counting numbers make the text differ from place to place, so a piece taken from a wrong
  // offset shows up. The loop stops at exactly 5000 bytes, after "1221;".
  for (int i = 0; body.size() < 5000; ++i) body += std::to_string(i) + ";";
  struct Case {
    const char* name;
    std::string path;
    std::int64_t resumeFrom;
    bool succeeds;
    bool rangeRefused;
    std::string written;
    std::string logged;  // the server's log line after the path
  };
  const std::int64_t size = static_cast<std::int64_t>(body.size());
  // With 5000 bytes, the last-byte case asks for bytes=4999- and the one past the end for
  // bytes=5000-. A whole file sent in answer to a range must not reach the writer, as its start
  // would land behind the 1000 bytes already held.
  const std::vector<Case> cases = {
      {"the rest is sent", "ranges.gz", 1000, true, false, body.substr(1000),
       " Range: bytes=1000-"},
      {"the last byte is sent", "ranges.gz", size - 1, true, false, body.substr(body.size() - 1),
       " Range: bytes=" + std::to_string(size - 1) + "-"},
      {"no range asked for", "ranges.gz", 0, true, false, body, ""},
      {"the whole file is sent", "whole.gz", 1000, false, true, "", " Range: bytes=1000-"},
      {"the range lies past the end", "ranges.gz", size, false, true, "",
       " Range: bytes=" + std::to_string(size) + "-"},
      {"the file is missing", "missing.gz", 1000, false, false, "", " Range: bytes=1000-"},
      {"the file is missing, said at length", "gone.gz", 1000, false, false, "",
       " Range: bytes=1000-"},
  };
  FaultServer server({FaultRoute::ranges("/ranges.gz", body),
                      FaultRoute::respond("/whole.gz", 200, body),
                      FaultRoute::respond("/gone.gz", 404, "no such file here")});
  const auto http = client();
  for (const Case& c : cases) {
    Collected collected(server.baseUrl(), c.path, c.resumeFrom);
    std::atomic<std::int64_t> done = 0;
    collected.transfer.accumulator = &done;
    http->startTransfer(collected.transfer);
    ASSERT_EQ(waitFor(*http, 1).size(), 1u) << c.name;
    const FailureCause& cause = collected.cause();
    EXPECT_EQ(cause.empty(), c.succeeds) << c.name << ": " << cause.what;
    EXPECT_EQ(collected.transfer.rangeRefused, c.rangeRefused) << c.name;
    EXPECT_FALSE(cause.local) << c.name;
    // Neither success nor a refused range leaves the plain failures, which here are both 404.
    if (!c.succeeds && !c.rangeRefused) {
      EXPECT_EQ(cause.what, kCauseHttpStatus) << c.name;
      EXPECT_EQ(cause.httpStatus, 404) << c.name;
    }
    EXPECT_EQ(collected.body, c.written) << c.name;
    // The counter takes the bytes of this transfer without the part resumed from: 4000 in the
    // first case, not 5000.
    if (c.succeeds) {
      EXPECT_EQ(done, static_cast<std::int64_t>(c.written.size())) << c.name;
    }
    EXPECT_EQ(server.requestLog().back(), "/" + c.path + c.logged) << c.name;
  }
}

TEST_F(HttpTransfers, AWriterThatRefusesEndsItsTransferAsALocalFailure) {
  FaultServer server({FaultRoute::respond("/file.gz", 200, std::string(100000, 'f'))});
  const auto http = client();
  Collected collected(server.baseUrl(), "file.gz");
  collected.transfer.write = [](const char*, std::size_t) {
    // Set just before refusing, because the client reports the system error the writer leaves
    // behind.
    test::leaveSystemError(test::kThisSystem.diskFull);
    return false;
  };
  http->startTransfer(collected.transfer);
  ASSERT_EQ(waitFor(*http, 1).size(), 1u);
  const FailureCause& cause = collected.cause();
  EXPECT_EQ(cause.what, kCauseWrite);
  EXPECT_EQ(cause.systemError, test::kThisSystem.diskFull);
  // The server's answer was good, so the status stays 200 while the failure counts as local.
  EXPECT_EQ(cause.httpStatus, 200);
  EXPECT_TRUE(cause.local);
  EXPECT_FALSE(collected.transfer.rangeRefused);
}

TEST_F(HttpTransfers, WithoutAHandleEveryTransferFailsAtOnce) {
  // No reset here, so the client has no handle. The failure still arrives through waitForFinished,
  // like any other ending.
  HttpClient http(kStallTimeoutMs, test::testCertificates().caBundle);
  Collected collected("https://localhost:1", "file.gz");
  http.startTransfer(collected.transfer);
  ASSERT_EQ(waitFor(http, 1).size(), 1u);
  EXPECT_EQ(collected.cause().what, kCauseNoHandle);
  EXPECT_FALSE(collected.cause().local);
}

TEST_F(HttpTransfers, MoreRunAtOnceOverAConnectionThatMultiplexes) {
  TempDir site;
  test::writeFile(site / "doc", "document");
  test::NginxServer nginx(site.path());                               // offers HTTP/2
  FaultServer plain({FaultRoute::respond("/doc", 200, "document")});  // HTTP/1.1 only
  struct Case {
    std::string server;
    int window;
  };
  // The HTTP/1.1 server is the control: its window is the same before and after the fetch.
  for (const Case& c :
       {Case{plain.baseUrl(), kMaxConnections}, Case{nginx.baseUrl(), kMaxMultiplexedTransfers}}) {
    const auto http = client();
    EXPECT_EQ(http->transferWindow(), kMaxConnections) << c.server;
    std::string body;
    // The window can widen only after an answer has shown which protocol the connection speaks,
    // hence a fetch before the second check.
    ASSERT_TRUE(http->fetchToMemory(c.server + "/doc", body).empty()) << c.server;
    EXPECT_EQ(http->transferWindow(), c.window) << c.server;
    // A new server starts on new connections, so the client forgets.
    http->reset();
    EXPECT_EQ(http->transferWindow(), kMaxConnections) << c.server;
  }
}

}  // namespace
}  // namespace solvane
