// The Windows build's trust without a compiled-in bundle: the system's
// certificate store (its trusted roots), as the player's machine keeps it.

#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string>

#include "http_client_fixture.h"
#include "support/fault_server.h"
#include "support/test_support.h"

namespace solvane {
namespace {

using test::FaultRoute;
using test::FaultServer;

// The test CA among the machine's trusted roots for as long as it lives.
// Under Wine the store is the prefix's registry
// (HKLM\Software\Microsoft\SystemCertificates\Root), which the test may
// write; on Windows this needs administrator rights.
class TrustedRoot {
 public:
  explicit TrustedRoot(const std::string& pem) {
    store_ =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!store_) return;
    DWORD size = 0;
    CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                         nullptr);
    std::string der(size, '\0');
    if (size == 0 ||
        !CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER,
                              reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr)) {
      return;
    }
    CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING,
                                     reinterpret_cast<const BYTE*>(der.data()), size,
                                     CERT_STORE_ADD_REPLACE_EXISTING, &added_);
  }
  ~TrustedRoot() {
    if (added_) CertDeleteCertificateFromStore(added_);  // frees the context too
    if (store_) CertCloseStore(store_, 0);
  }
  TrustedRoot(const TrustedRoot&) = delete;
  TrustedRoot& operator=(const TrustedRoot&) = delete;
  bool added() const { return added_ != nullptr; }

 private:
  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT added_ = nullptr;
};

bool fetchWithSystemTrust(const std::string& url) {
  HttpClient client(kStallTimeoutMs, "");
  client.reset();
  std::string body;
  return client.fetchToMemory(url, body) && body == "trusted";
}

TEST_F(HttpClientTest, WithoutABundleTheSystemsTrustedRootsVerifyTheServer) {
  FaultServer server({FaultRoute::respond("/doc", 200, "trusted")});
  const std::string url = server.baseUrl() + "/doc";
  // The test CA is no trusted root yet: refused.
  EXPECT_FALSE(fetchWithSystemTrust(url));
  {
    const TrustedRoot root(test::testCertificates().caBundle);
    ASSERT_TRUE(root.added()) << "error " << GetLastError();
    EXPECT_TRUE(fetchWithSystemTrust(url));
  }
  // Taken out of the store again: refused again.
  EXPECT_FALSE(fetchWithSystemTrust(url));
}

}  // namespace
}  // namespace solvane
