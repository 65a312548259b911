// The HTTP client where only Linux sets the stage: the system's CA folder
// replaced in a private mount namespace, and a child process with a memory
// limit.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "http_client_fixture.h"
#include "net/http_client.h"
#include "support/fault_server.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"

namespace solvane {
namespace {

using test::FaultRoute;
using test::FaultServer;
using test::readFile;
using test::testCertificates;

// The system's CA folder (the one compiled into libcurl) is replaced, in a
// private mount namespace, by a copy that trusts the test CA; the probe
// program then fetches with the bundle it is given.
TEST_F(HttpClientTest, ABundleIsTheOnlyTrustEvenWhenTheSystemFolderTrustsTheServer) {
  const std::string caFolder = test::commandOutput(std::string(SOLVANE_TRUST_PROBE) + " --ca-path");
  if (caFolder.empty()) GTEST_SKIP() << "libcurl has no system CA folder built in";
  const auto& certificates = testCertificates();
  const std::filesystem::path folder = dir_ / "system-ca";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(certificates.caFile, folder / "solvane-test-ca.pem");
  std::filesystem::copy_file(certificates.caFile, folder / "ca-certificates.crt");
  ASSERT_EQ(test::runCommand("openssl rehash " + test::shellQuote(folder.string())), 0);
  FaultServer server({FaultRoute::respond("/doc", 200, "trusted")});

  // 0: fetched; 3: refused; anything else: no private namespace here.
  const auto probe = [&](const std::string& bundle) {
    return test::runCommand(
        "unshare --map-root-user --mount sh -c 'mount --bind \"$1\" \"$2\" || exit 90; shift 2; "
        "exec \"$@\"' sh " +
        test::shellQuote(folder.string()) + " " + test::shellQuote(caFolder) + " " +
        test::shellQuote(SOLVANE_TRUST_PROBE) + " " + test::shellQuote(server.baseUrl() + "/doc") +
        " " + test::shellQuote(bundle) + " >>" + test::shellQuote((dir_ / "probe.log").string()) +
        " 2>&1");
  };
  const int systemTrust = probe("");
  if (systemTrust != 0 && systemTrust != 3) {
    GTEST_SKIP() << "no private mount namespace: " << readFile(dir_ / "probe.log");
  }
  // The replaced folder is in force: without a bundle the server is trusted.
  ASSERT_EQ(systemTrust, 0) << readFile(dir_ / "probe.log");
  EXPECT_EQ(probe(certificates.selfSigned.certificate.string()), 3) << readFile(dir_ / "probe.log");
  EXPECT_EQ(probe(certificates.caFile.string()), 0) << readFile(dir_ / "probe.log");
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(HttpClientTest, RunningOutOfMemoryFailsTheDocumentInsteadOfTheProgram) {
  // 256 MiB of zeros, sent gzip-encoded: the decoded body outgrows the memory
  // the child below may use.
  FaultRoute huge = FaultRoute::respond(
      "/huge", 200, test::commandOutput("head -c 268435456 /dev/zero | gzip -c -1"));
  huge.headers.emplace_back("Content-Encoding", "gzip");
  FaultServer server({huge});
  const auto client = trustingClient();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (96 << 20);
    const rlimit cap{limit, limit};
    if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(3);
    // Whatever happens, the child never returns into the test program.
    try {
      std::string body;
      // Allowed more than the child has, so that memory runs out first.
      const FailureCause cause =
          client->fetchToMemory(server.baseUrl() + "/huge", body, std::int64_t{1} << 30);
      if (cause.empty()) _exit(4);
      _exit(cause.what == kCauseOutOfMemory && cause.local ? 0 : 5);
    } catch (...) {
      _exit(6);  // the allocation failure escaped through the transfer library
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
}  // namespace solvane
