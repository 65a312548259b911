// What the player asks of the transfers in flight, against nginx: one cap
// holds the rate of all transfers together and a new cap applies at once; a
// pause stops all traffic and the resume finishes every file byte for byte.
// And the retries: a reset and two 503s cost three more tries of the same
// file, which continue by range; a failure that would come again costs none.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "http_client_fixture.h"
#include "net/transfer_control.h"
#include "support/fault_server.h"
#include "support/nginx_server.h"

namespace solvane {
namespace {

using test::FaultRoute;
using test::FaultServer;
using test::NginxServer;
using Clock = std::chrono::steady_clock;

// A transfer collected in memory that counts every delivered byte into `total`.
struct Collected {
  FileTransfer transfer;
  std::string body;
  std::atomic<std::int64_t> delivered{0};
  // Set when the transfer has ended: empty on success.
  FailureCause cause;

  Collected(const std::string& baseUrl, std::string name, std::atomic<std::int64_t>& total,
            const std::function<void()>& afterWrite) {
    transfer.baseUrl = baseUrl + "/";
    transfer.remotePath = std::move(name);
    transfer.maxBytes = std::int64_t{64} << 20;
    transfer.write = [this, &total, afterWrite](const char* data, std::size_t size) {
      body.append(data, size);
      delivered += static_cast<std::int64_t>(size);
      total += static_cast<std::int64_t>(size);
      afterWrite();
      return true;
    };
  }
};

// Starts every transfer and runs them until all have ended.
void runAll(HttpClient& http, std::vector<std::unique_ptr<Collected>>& transfers) {
  for (auto& collected : transfers) http.startTransfer(collected->transfer);
  std::size_t ended = 0;
  while (ended < transfers.size()) {
    const std::vector<Outcome<FileTransfer*>> finished = http.waitForFinished();
    ASSERT_FALSE(finished.empty());
    for (const Outcome<FileTransfer*>& outcome : finished) {
      for (auto& collected : transfers) {
        if (&collected->transfer == outcome.value) collected->cause = outcome.cause;
      }
    }
    ended += finished.size();
  }
}

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

class TransferControlTest : public HttpClientTest {
 protected:
  // `count` files of `size` random bytes each, file0 ... fileN.
  std::vector<std::string> writeFiles(int count, std::size_t size) {
    std::vector<std::string> contents;
    for (int i = 0; i < count; ++i) {
      contents.push_back(test::incompressible(size, 1000 + static_cast<std::uint32_t>(i)));
      test::writeFile(dir_ / "site" / ("file" + std::to_string(i)), contents.back());
    }
    return contents;
  }

  std::vector<std::unique_ptr<Collected>> transfersOf(const std::string& baseUrl, int count,
                                                      std::atomic<std::int64_t>& total,
                                                      const std::function<void()>& afterWrite) {
    std::vector<std::unique_ptr<Collected>> transfers;
    for (int i = 0; i < count; ++i) {
      transfers.push_back(
          std::make_unique<Collected>(baseUrl, "file" + std::to_string(i), total, afterWrite));
    }
    return transfers;
  }
};

TEST_F(TransferControlTest, OneCapHoldsTheRateOfAllTransfersAndANewCapAppliesAtOnce) {
  // Six files of 2.5 MiB over one connection: 5 MiB at 1 MB/s, then the cap
  // goes to 2 MB/s for the other 10 MiB: five seconds each.
  const std::vector<std::string> contents = writeFiles(6, std::size_t{5} << 19);
  NginxServer nginx(dir_ / "site");
  TransferControl control;
  control.setRateLimit(kMegabyte);
  const auto http = trustingClient();
  http->setControl(&control);

  std::atomic<std::int64_t> total{0};
  Clock::time_point firstByte{};
  Clock::time_point capChanged{};
  const std::int64_t firstPhase = 5 * kMegabyte;
  auto transfers = transfersOf(nginx.baseUrl(), 6, total, [&] {
    if (firstByte == Clock::time_point{}) firstByte = Clock::now();
    if (capChanged == Clock::time_point{} && total >= firstPhase) {
      capChanged = Clock::now();
      control.setRateLimit(2 * kMegabyte);
    }
  });
  runAll(*http, transfers);
  const Clock::time_point end = Clock::now();

  for (std::size_t i = 0; i < transfers.size(); ++i) {
    EXPECT_TRUE(transfers[i]->cause.empty()) << describeCause(transfers[i]->cause);
    EXPECT_EQ(transfers[i]->body, contents[i]) << i;
  }
  // Within 15 % of the chosen rates.
  const double first = secondsBetween(firstByte, capChanged);
  const double second = secondsBetween(capChanged, end);
  RecordProperty("first_phase_seconds", std::to_string(first));
  RecordProperty("second_phase_seconds", std::to_string(second));
  EXPECT_NEAR(first, 5.0, 0.75) << "1 MB/s over the first 5 MiB";
  EXPECT_NEAR(second, 5.0, 0.75) << "2 MB/s over the other 10 MiB";
}

// nginx's record of every response: target, Range header, status, bytes sent.
struct SentLine {
  std::string target;
  std::string range;
  std::int64_t bytes = 0;
};

std::vector<SentLine> readSentLog(const std::filesystem::path& log) {
  std::vector<SentLine> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    SentLine sent;
    std::string bytes;
    std::getline(fields, sent.target, '|');
    std::getline(fields, sent.range, '|');
    std::getline(fields, bytes, '|');
    sent.bytes = std::stoll(bytes);
    lines.push_back(sent);
  }
  return lines;
}

std::int64_t bytesSent(const std::vector<SentLine>& lines) {
  std::int64_t sum = 0;
  for (const SentLine& line : lines) sum += line.bytes;
  return sum;
}

TEST_F(TransferControlTest, APauseStopsAllTrafficAndTheResumeFinishesEveryFileByteForByte) {
  const std::vector<std::string> contents = writeFiles(3, std::size_t{6} << 20);
  const std::filesystem::path log = dir_ / "sent.log";
  NginxServer nginx(dir_ / "site",
                    {.httpDirectives = "log_format sent '$request_uri|$http_range|$bytes_sent';",
                     .extraDirectives = "access_log " + test::hostPath(log) + " sent;"});
  TransferControl control;
  control.setRateLimit(4 * kMegabyte);
  const auto http = trustingClient();
  http->setControl(&control);

  std::atomic<std::int64_t> total{0};
  std::atomic<bool> pausedOnce{false};
  auto transfers = transfersOf(nginx.baseUrl(), 3, total, [&] {
    if (!pausedOnce && total >= 3 * kMegabyte) {
      pausedOnce = true;
      control.setPaused(true);
    }
  });
  // While the worker holds the pause: once every response has ended at the
  // server (the connections went), neither the server nor the client moves.
  std::int64_t deliveredAtPause = -1;
  std::int64_t deliveredAtResume = -2;
  std::vector<SentLine> sentAtPause;
  std::vector<SentLine> sentAtResume;
  std::map<std::string, std::int64_t> fileAtPause;
  std::thread player([&] {
    while (!pausedOnce) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto settle = Clock::now() + std::chrono::seconds(5);
    while (readSentLog(log).size() < 3 && Clock::now() < settle) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sentAtPause = readSentLog(log);
    deliveredAtPause = total;
    for (const auto& collected : transfers) {
      fileAtPause["/" + collected->transfer.remotePath] = collected->delivered;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    sentAtResume = readSentLog(log);
    deliveredAtResume = total;
    control.setPaused(false);
  });
  runAll(*http, transfers);
  player.join();

  ASSERT_EQ(sentAtPause.size(), 3u) << "every response ended at the server when paused";
  EXPECT_EQ(bytesSent(sentAtResume), bytesSent(sentAtPause));
  EXPECT_EQ(sentAtResume.size(), sentAtPause.size());
  EXPECT_EQ(deliveredAtResume, deliveredAtPause);
  EXPECT_LT(deliveredAtPause, 3 * (std::int64_t{6} << 20));
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    EXPECT_TRUE(transfers[i]->cause.empty()) << describeCause(transfers[i]->cause);
    EXPECT_EQ(transfers[i]->body, contents[i]) << i;
  }
  // After the resume each file was asked for again once: from where its
  // delivered bytes ended, or whole when none had come.
  const std::vector<SentLine> all = readSentLog(log);
  ASSERT_EQ(all.size(), 6u);
  std::map<std::string, std::string> rangeAfter;
  for (std::size_t i = sentAtPause.size(); i < all.size(); ++i) {
    rangeAfter[all[i].target] = all[i].range;
  }
  bool someContinued = false;
  for (const auto& [target, delivered] : fileAtPause) {
    EXPECT_EQ(rangeAfter[target], delivered > 0 ? "bytes=" + std::to_string(delivered) + "-" : "-")
        << target;
    someContinued = someContinued || delivered > 0;
  }
  EXPECT_TRUE(someContinued);
}

struct RetryCase {
  const char* name;
  std::vector<FaultRoute> routes;  // answers to /file in turn
  int retries;
  bool succeeds;
  std::size_t requests;
  long lastStatus;  // the cause's status when it fails
  std::int64_t stallMs = kStallTimeoutMs;
};

TEST_F(TransferControlTest, TransientFailuresAreTriedAgainAndContinuedByRange) {
  const std::string content = test::incompressible(std::size_t{1} << 20, 9);
  const auto reset = FaultRoute::reset("/file", content, 300000);
  const auto busy = FaultRoute::respond("/file", 503, "busy");
  const auto file = FaultRoute::ranges("/file", content);
  const std::vector<RetryCase> cases = {
      {"reset, 503, 503, file", {reset, busy, busy, file}, 3, true, 4, 0},
      {"one try too few", {reset, busy, busy, file}, 2, false, 3, 503},
      {"no retries", {busy, file}, 0, false, 1, 503},
      {"a stall", {FaultRoute::silent("/file")}, 1, false, 2, 0, 1500},
      {"404 is no transient failure",
       {FaultRoute::respond("/file", 404, "gone"), file},
       3,
       false,
       1,
       404},
  };
  for (const RetryCase& c : cases) {
    FaultServer server(c.routes);
    auto http = std::make_unique<HttpClient>(c.stallMs, test::testCertificates().caBundle);
    http->reset();
    http->setRetryPolicy({c.retries, std::chrono::milliseconds(20)});
    std::atomic<std::int64_t> total{0};
    std::atomic<std::int64_t> accumulated{0};
    Collected collected(server.baseUrl(), "file", total, [] {});
    collected.transfer.accumulator = &accumulated;
    http->startTransfer(collected.transfer);
    const std::vector<Outcome<FileTransfer*>> finished = http->waitForFinished();
    ASSERT_EQ(finished.size(), 1u) << c.name;
    const FailureCause& cause = finished.front().cause;

    const std::vector<std::string> log = server.requestLog();
    EXPECT_EQ(log.size(), c.requests) << c.name;
    EXPECT_EQ(cause.empty(), c.succeeds) << c.name;
    if (c.succeeds) {
      EXPECT_EQ(collected.body, content) << c.name;
      // The file is counted once, whatever the tries cost.
      EXPECT_EQ(accumulated, static_cast<std::int64_t>(content.size())) << c.name;
      EXPECT_EQ(log.front(), "/file") << c.name;
    } else {
      EXPECT_EQ(cause.httpStatus, c.lastStatus) << c.name;
      EXPECT_LT(collected.body.size(), content.size()) << c.name;
    }
  }
}

TEST_F(TransferControlTest, ADocumentTriedAgainStartsOverAndHoldsItsBodyOnce) {
  FaultServer server({FaultRoute::cutShort("/doc", "the whole document", 5),
                      FaultRoute::respond("/doc", 200, "the whole document")});
  const auto http = trustingClient();
  http->setRetryPolicy({1, std::chrono::milliseconds(20)});
  std::string body = "before|";
  EXPECT_TRUE(http->fetchToMemory(server.baseUrl() + "/doc", body).empty());
  EXPECT_EQ(body, "before|the whole document");
  EXPECT_EQ(server.requestLog().size(), 2u);
}

}  // namespace
}  // namespace solvane
