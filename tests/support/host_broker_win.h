#pragma once

// The Windows build's way to the host's programs: requests to the broker
// (host_broker.py) that the test run started beside the tests. The broker's
// state file comes from SOLVANE_HOST_BROKER, else from the build folder.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace solvane::test {

struct HostAnswer {
  std::map<std::string, long long> numbers;  // the answer's NAME=NUMBER fields
  std::string payload;                       // the bytes that follow the answer line
};

// Sends one request ("run", "start", "poll" or "stop") with its fields (name,
// raw value; names may repeat). Throws std::runtime_error if the broker
// cannot be reached or refuses the request.
HostAnswer askHost(std::string_view operation,
                   const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace solvane::test
