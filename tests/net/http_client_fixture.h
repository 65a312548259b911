#pragma once

// The HTTP client tests' fixture: a fresh folder and clients that trust the
// test CA only.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "net/http_client.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"

namespace solvane {

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initHttpLibrary(); }
  // A client with a handle that trusts the test CA only.
  static std::unique_ptr<HttpClient> trustingClient(std::int64_t stallMs = kStallTimeoutMs) {
    auto client = std::make_unique<HttpClient>(stallMs, test::testCertificates().caBundle);
    client->reset();
    return client;
  }
  test::TempDir dir_;
};

}  // namespace solvane
