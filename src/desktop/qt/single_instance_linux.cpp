#include "desktop/qt/single_instance_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text_conversion.h"

namespace solvane::desktop {

namespace {

constexpr std::string_view kShowRequest = "show\n";
constexpr std::string_view kShownReply = "ok\n";
// A peer that connects must send its request at once; the UI waits no longer.
constexpr int kRequestWaitMs = 1000;

socklen_t abstractAddress(const std::string& name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // Leading NUL: the abstract namespace. The name is cut to the address size.
  const std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

bool peerIsSameUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == geteuid();
}

// Reads up to `wanted` bytes, waiting at most `timeoutMs` in total.
std::string readWithin(int fd, std::size_t wanted, int timeoutMs) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (text.size() < wanted) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(left)) <= 0) break;
    char buffer[16];
    const ssize_t got = recv(fd, buffer, std::min(sizeof buffer, wanted - text.size()), 0);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

void sendAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t sent = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace

std::string instanceSocketName(std::wstring_view instanceName) {
  // One launcher per user and login session, as a session-local lock would
  // allow: the session is the user's runtime folder. FNV-1a keeps the name
  // short and the same in every build of the launcher.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::uint64_t hash = 14695981039346656037ull;
  for (const char* c = runtime != nullptr ? runtime : ""; *c != '\0'; ++c) {
    hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
  }
  char session[17];
  std::snprintf(session, sizeof session, "%016llx", static_cast<unsigned long long>(hash));
  return toUtf8(instanceName) + "." + std::to_string(geteuid()) + "." + session;
}

std::optional<InstanceServer> InstanceServer::claim(const std::string& socketName) {
  platform::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::nullopt;
  sockaddr_un address;
  const socklen_t length = abstractAddress(socketName, address);
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    return std::nullopt;
  }
  if (listen(fd.get(), 8) != 0) return std::nullopt;
  return InstanceServer(std::move(fd));
}

int InstanceServer::serveShowRequests() {
  int shows = 0;
  for (;;) {
    platform::UniqueFd peer(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer) return shows;
    if (!peerIsSameUser(peer.get())) continue;
    if (readWithin(peer.get(), kShowRequest.size(), kRequestWaitMs) != kShowRequest) continue;
    sendAll(peer.get(), kShownReply);
    ++shows;
  }
}

HandOver askRunningInstanceToShow(const std::string& socketName, int timeoutMs) {
  platform::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return HandOver::NoAnswer;
  sockaddr_un address;
  const socklen_t length = abstractAddress(socketName, address);
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    return HandOver::NoAnswer;
  }
  // Another user may have taken the name; such a peer gets no request.
  if (!peerIsSameUser(fd.get())) return HandOver::NoAnswer;
  sendAll(fd.get(), kShowRequest);
  return readWithin(fd.get(), kShownReply.size(), timeoutMs) == kShownReply ? HandOver::Shown
                                                                            : HandOver::NoAnswer;
}

}  // namespace solvane::desktop
