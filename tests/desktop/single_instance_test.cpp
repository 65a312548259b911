/*
 * Checks how one launcher claims a name through a socket and how a later start asks the holder to
 * show itself. Session supplies a private folder and the socket path in it, InstanceServer::claim
 * takes the name, and ServingThread answers requests while the test plays the second launcher. Two
 * of the tests need root, wholly or for one case, because they act as a second user.
 */
#include "desktop/qt/single_instance_linux.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "support/test_support.h"

namespace solvane::desktop {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// A runtime folder of the test's own (private, as a login session's is) and
// the socket path in it.
struct Session {
  // Declared before runtime, whose initializer reads its path.
  TempDir dir;
  ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().string()};
  // A folder that others may enter is passed over for the one in /tmp, so the permissions must be
  // set before socket() is called.
  Session() { fs::permissions(dir.path(), fs::perms::owner_all); }
  std::string socket() const { return instanceSocketPath(L"Solvane test").value_or(""); }
};

std::string ownFallbackFolder() { return "/tmp/solvane-" + std::to_string(geteuid()); }

// Serves show requests on a thread until stopped; counts them.
class ServingThread {
 public:
  explicit ServingThread(InstanceServer& server)
      : thread_([this, &server] {
          // The 50 ms limit on poll lets the loop notice stop_ even when no request comes.
          while (!stop_) {
            pollfd waiting{server.fd(), POLLIN, 0};
            if (poll(&waiting, 1, 50) > 0) shows_ += server.serveShowRequests();
          }
        }) {}
  ~ServingThread() { stopNow(); }
  int stopNow() {
    stop_ = true;
    // joinable is false after the first stop, so the destructor may follow an explicit stopNow.
    // The count is read after the join, when it can no longer change.
    if (thread_.joinable()) thread_.join();
    return shows_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> shows_{0};
  // Declared last because members are initialized in order: the thread uses stop_ and shows_ as
  // soon as it starts.
  std::thread thread_;
};

TEST(SingleInstance, TheFirstClaimHoldsTheNameUntilItEndsAndWhatItLeavesIsReplaced) {
  Session session;
  const std::string name = session.socket();
  EXPECT_EQ(name, session.dir.path().string() + "/Solvane test.socket");
  {
    auto first = InstanceServer::claim(name);
    ASSERT_TRUE(first);
    EXPECT_FALSE(InstanceServer::claim(name));
  }
  // The ended holder's socket file stays, as a crashed launcher's would.
  ASSERT_TRUE(fs::is_socket(name));
  // This claim is a temporary and ends with the statement, so the name is free again for the next
  // one.
  EXPECT_TRUE(InstanceServer::claim(name)) << "released with its lock";
  fs::remove(name);
  // An ordinary file at the socket's path must not block a claim either.
  test::writeFile(name, "left behind");
  auto again = InstanceServer::claim(name);
  ASSERT_TRUE(again);
  EXPECT_TRUE(fs::is_socket(name));
}

// Each unsuitable runtime folder must lead to the fallback in /tmp. The 120 characters of the last
// case do not fit a Linux socket address, which holds 108 bytes of path.
TEST(SingleInstance, TheSocketLivesOnlyInAFolderOfTheUsersAlone) {
  TempDir dir;
  const fs::path shared = dir / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all);
  const fs::path own = dir / "own";
  fs::create_directories(own);
  fs::permissions(own, fs::perms::owner_all);
  fs::create_directory_symlink(own, dir / "link");
  const std::string fallback = ownFallbackFolder() + "/Solvane test.socket";
  struct Case {
    const char* name;
    std::optional<std::string> runtime;
    std::string socket;
  };
  const Case cases[] = {
      {"own folder", own.string(), (own / "Solvane test.socket").string()},
      {"no runtime folder", std::nullopt, fallback},
      {"relative", "run/user", fallback},
      {"others may enter", shared.string(), fallback},
      {"a link", (dir / "link").string(), fallback},
      {"too long for a socket", "/" + std::string(120, 'x'), fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(instanceSocketPath(L"Solvane test").value_or("none"), c.socket);
  }
  struct stat info {};
  // lstat does not follow links, so a link in place of the folder would fail the directory check.
  ASSERT_EQ(lstat(ownFallbackFolder().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_uid, geteuid());
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(SingleInstance, AFallbackFolderSomeoneElseMadeIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  // The fallback folder of a user id no account uses, made first by root (as
  // another user would).
  constexpr uid_t kUser = 3999998;
  const std::string folder = "/tmp/solvane-" + std::to_string(kUser);
  if (fs::exists(folder)) GTEST_SKIP() << folder << " exists already";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  const pid_t child = fork();
  if (child == 0) {
    // Groups go first, because after setuid the process may no longer change them. Exit code 3
    // means the switch failed, 1 that a path was given and 0 that it was refused, so a failed
    // switch cannot pass for a refusal.
    if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) _exit(3);
    _exit(instanceSocketPath(L"Solvane test") ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  fs::remove(folder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "root's folder was used";
}

// The first request finds no socket and leaves nothing behind. The second connects but times out
// after 200 ms and stays queued, so the final count is that one plus the two answered ones, 3.
TEST(SingleInstance, SecondStartIsAnsweredOnlyByAServingInstance) {
  Session session;
  const std::string name = session.socket();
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
  Session session;
  const std::string name = session.socket();
  auto server = InstanceServer::claim(name);
  ASSERT_TRUE(server);
  // Open to everyone, so that the other user's request reaches the peer check.
  fs::permissions(session.dir.path(), fs::perms::all);
  // Connecting to a socket needs write permission on its file as well as entry to its folder.
  fs::permissions(name, fs::perms::all);
  // The client prints whatever it receives and swallows socket errors while sending or receiving,
  // so a closed connection and a timeout after 3 seconds both give an empty reply.
  const std::string client = R"(import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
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
    // The skip leaves the whole test, not just this case; the case that needs root stands last, so
    // the others have run by then.
    if (!c.prefix.empty() && geteuid() != 0) GTEST_SKIP() << "another user's request needs root";
    // A new thread per case starts its count at 0, while the claimed server stays the same.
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
