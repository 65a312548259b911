// Fetches one document the way the launcher does and tells whether it came:
//   solvane-trust-probe URL CA_FILE     exit 0 when fetched, 3 when not (the
//                                       cause on standard output), trusting
//                                       the certificates in CA_FILE; an empty
//                                       CA_FILE means the system trust store
//   solvane-trust-probe --ca-path       prints libcurl's built-in CA folder
// Run by the HTTP client tests inside a private mount namespace.

#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "net/http_client.h"

int main(int argc, char** argv) {
  solvane::initHttpLibrary();
  if (argc == 2 && std::string(argv[1]) == "--ca-path") {
    CURL* curl = curl_easy_init();
    char* folder = nullptr;
    if (curl) curl_easy_getinfo(curl, CURLINFO_CAPATH, &folder);
    if (folder) std::fputs(folder, stdout);
    if (curl) curl_easy_cleanup(curl);
    return 0;
  }
  if (argc != 3) return 2;
  std::string bundle;
  if (argv[2][0] != '\0') {
    std::ifstream file(argv[2], std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    bundle = text.str();
  }
  solvane::HttpClient client(solvane::kStallTimeoutMs, bundle);
  client.reset();
  std::string body;
  const solvane::FailureCause cause = client.fetchToMemory(argv[1], body);
  if (cause.empty()) return 0;
  std::puts(solvane::describeCause(cause).c_str());
  return 3;
}
