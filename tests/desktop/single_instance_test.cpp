/*
 * Tests that one holder at a time can claim a name, and that a second start can ask the holder to
 * show itself. A test claims the name and, where an answer is expected, runs a ServingThread that
 * polls the server's descriptor and adds up the requests served. The thread only refers to the
 * server, so the server must outlive it.
 */
#include "desktop/qt/single_instance_linux.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/test_support.h"

namespace solvane::desktop {
namespace {

// The process id keeps parallel runs apart, and `what` keeps the tests of one run apart.
std::string uniqueName(const char* what) {
  return "solvane-test-" + std::to_string(getpid()) + "-" + what;
}

// Serves show requests on a thread until stopped; counts them.
class ServingThread {
 public:
  explicit ServingThread(InstanceServer& server)
      : thread_([this, &server] {
          while (!stop_) {
            pollfd waiting{server.fd(), POLLIN, 0};
            // The 50 ms limit lets the loop look at stop_ again even when no request comes.
            if (poll(&waiting, 1, 50) > 0) shows_ += server.serveShowRequests();
          }
        }) {}
  ~ServingThread() { stopNow(); }
  // Runs once from the test and again from the destructor; joinable() makes the second call
  // harmless. The join comes before the read, so the count is final.
  int stopNow() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return shows_;
  }

 private:
  // Declared before thread_ so that both are initialised when the thread starts using them.
  std::atomic<bool> stop_{false};
  std::atomic<int> shows_{0};
  std::thread thread_;
};

TEST(SingleInstance, TheFirstClaimHoldsTheNameUntilItEnds) {
  const std::string name = uniqueName("claim");
  {
    auto first = InstanceServer::claim(name);
    ASSERT_TRUE(first);
    EXPECT_FALSE(InstanceServer::claim(name));
  }
  EXPECT_TRUE(InstanceServer::claim(name)) << "released with its socket";
}

TEST(SingleInstance, SecondStartIsAnsweredOnlyByAServingInstance) {
  const std::string name = uniqueName("ask");
  EXPECT_EQ(askRunningInstanceToShow(name, 200), HandOver::NoAnswer) << "nobody listens";

  auto server = InstanceServer::claim(name);
  ASSERT_TRUE(server);
  EXPECT_EQ(askRunningInstanceToShow(name, 200), HandOver::NoAnswer) << "holder does not answer";
  // The unanswered connection is still queued; a serving instance drops it.
  ServingThread serving(*server);
  EXPECT_EQ(askRunningInstanceToShow(name, 5000), HandOver::Shown);
  EXPECT_EQ(askRunningInstanceToShow(name, 5000), HandOver::Shown);
  // The request that came too early is still in the queue and is honoured late.
  EXPECT_EQ(serving.stopNow(), 3);
}

TEST(SingleInstance, OnlyAShowRequestFromTheSameUserIsAnswered) {
  const std::string name = uniqueName("peers");
  auto server = InstanceServer::claim(name);
  ASSERT_TRUE(server);
  // The leading zero byte selects Linux's abstract socket namespace. A refusal or a timeout prints
  // nothing, so it shows up as an empty reply.
  const std::string client = R"(import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect("\0" + sys.argv[1])
s.settimeout(3)
try:
    s.sendall(sys.argv[2].encode())
    sys.stdout.write(s.recv(16).decode())
except OSError:
    pass
)";
  struct Case {
    const char* who;
    std::string prefix;
    std::string request;
    std::string reply;
    int shows;
  };
  const Case cases[] = {
      {"same user", "", "show\n", "ok\n", 1},
      {"other request", "", "run /bin/sh\n", "", 0},
      {"other user", "setpriv --reuid=nobody --regid=nogroup --clear-groups ", "show\n", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    // The skip leaves the whole test, not just this round, so the case that needs root stays last.
    if (!c.prefix.empty() && geteuid() != 0) GTEST_SKIP() << "another user's request needs root";
    // A new thread for each case starts the count at zero.
    ServingThread serving(*server);
    const std::string reply =
        test::commandOutput(c.prefix + "/usr/bin/python3 -c " + test::shellQuote(client) + " " +
                            test::shellQuote(name) + " " + test::shellQuote(c.request));
    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(serving.stopNow(), c.shows);
  }
}

}  // namespace
}  // namespace solvane::desktop
