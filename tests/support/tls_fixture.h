#pragma once

// Throwaway TLS material for test servers, made with the openssl command once
// per test program in a temporary folder (nothing secret is kept in the tree):
//
//   const auto& certs = testCertificates();
//   HttpClient client(kStallTimeoutMs, certs.caBundle);  // trusts the test CA only

#include <filesystem>
#include <string>

namespace solvane::test {

struct CertificateFiles {
  std::filesystem::path certificate;  // PEM
  std::filesystem::path key;          // PEM, unencrypted
};

struct TestCertificates {
  std::filesystem::path caFile;  // the test CA's certificate: what a client trusts
  std::string caBundle;          // the same as PEM text, as HttpClient takes it
  CertificateFiles localhost;    // "localhost" and IP 127.0.0.1, signed by the CA
  CertificateFiles otherHost;    // only "other-host.test", signed by the CA
  CertificateFiles selfSigned;   // "localhost" and 127.0.0.1, signed by itself
};

// Which certificate a test server presents.
enum class ServerIdentity { Localhost, OtherHost, SelfSigned };

// Made on first use; throws std::runtime_error if openssl fails.
const TestCertificates& testCertificates();
const CertificateFiles& certificateFor(ServerIdentity identity);

}  // namespace solvane::test
