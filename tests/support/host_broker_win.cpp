/*
 * Carries one request to the host broker over a fresh loopback connection and parses what comes
 * back. askHost() takes port and token from the state file, sends token, operation and fields as
 * lines of text, and reads until the broker closes the connection. The first line of the answer
 * supplies the numbers and the rest is handed on untouched as payload. Nothing is kept between
 * calls, and problems surface as exceptions.
 */
#include "support/host_broker_win.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "support/loopback_socket_win.h"
#include "support/test_support.h"

namespace solvane::test {

namespace {

struct BrokerAddress {
  int port = 0;
  std::string token;
};

// Field values are sent as hex so that a space or line break in them cannot split a request line:
// "a b" travels as 612062.
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::filesystem::path stateFile() {
  const char* named = std::getenv("SOLVANE_HOST_BROKER");
  // A variable that is set but empty also selects the default built into the program.
  const std::string path = named && *named ? named : SOLVANE_DEFAULT_HOST_BROKER_STATE;
  // A leading slash marks a path in the host's notation, which has to be converted before Windows
  // can open it; anything else is taken as a UTF-8 Windows path.
  return path.starts_with('/') ? pathFromHost(path) : utf8Path(path);
}

// Read for every request: a broker started again since gets a new port and token.
BrokerAddress brokerAddress() {
  const std::filesystem::path file = stateFile();
  std::string state;
  try {
    state = readFile(file);
  } catch (const std::runtime_error&) {
    throw std::runtime_error(
        "no host broker (state file " + file.string() +
        "): run the tests through CTest, or start one with tests/support/host_broker.py start "
        "<build>/tests/host-broker/state");
  }
  BrokerAddress address;
  std::istringstream lines(state);
  // Lines with other names are ignored, and a repeated name overwrites the earlier value. A
  // missing "port=" leaves 0 and a missing "token=" an empty string, which the check below
  // refuses.
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("port=")) address.port = std::stoi(line.substr(5));
    if (line.starts_with("token=")) address.token = line.substr(6);
  }
  if (address.port == 0 || address.token.empty()) {
    throw std::runtime_error("unusable host broker state file " + file.string());
  }
  return address;
}

// Splits at white space and skips words without '=', so " exit=3 done" yields just exit with the
// value 3.
std::map<std::string, long long> parseNumbers(std::string_view line) {
  std::map<std::string, long long> numbers;
  std::istringstream words{std::string(line)};
  for (std::string word; words >> word;) {
    const std::size_t equals = word.find('=');
    if (equals != std::string::npos) {
      numbers[word.substr(0, equals)] = std::stoll(word.substr(equals + 1));
    }
  }
  return numbers;
}

}  // namespace

HostAnswer askHost(std::string_view operation,
                   const std::vector<std::pair<std::string, std::string>>& fields) {
  const BrokerAddress address = brokerAddress();
  std::string request = address.token + "\n" + std::string(operation) + "\n";
  for (const auto& [name, value] : fields) request += name + " " + hex(value) + "\n";
  // The sending side stays open while the answer is awaited, so this line is what marks the end of
  // the request.
  request += "end\n";

  LoopbackSocket socket;
  std::string answer;
  if (!socket.connectTo(address.port) || !socket.sendAll(request) || !socket.receiveAll(answer)) {
    throw std::runtime_error("cannot reach the host broker on port " +
                             std::to_string(address.port));
  }
  // Without a line break, substr(0, npos) takes the whole answer, so a truncated reply appears in
  // full in the error text.
  const std::size_t lineEnd = answer.find('\n');
  const std::string line = answer.substr(0, lineEnd);
  if (lineEnd == std::string::npos || !line.starts_with("ok")) {
    throw std::runtime_error("host broker: " + line);
  }
  // For "ok pid=12\nabc" the numbers hold pid = 12 and the payload is "abc"; the payload may
  // itself contain line breaks.
  return {parseNumbers(std::string_view(line).substr(2)), answer.substr(lineEnd + 1)};
}

}  // namespace solvane::test
