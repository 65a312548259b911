#include "desktop/qt/single_instance_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/text_conversion.h"

namespace solvane::desktop {

namespace {

constexpr std::string_view kShowRequest = "show\n";
constexpr std::string_view kShownReply = "ok\n";
// A peer that connects must send its request at once; the UI waits no longer.
constexpr int kRequestWaitMs = 1000;

constexpr std::string_view kSocketSuffix = ".socket";
constexpr std::string_view kLockSuffix = ".lock";

// Nothing when the path does not fit a socket address.
std::optional<sockaddr_un> socketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

// A real folder (no link) of this user's that no one else may enter.
bool isPrivateFolder(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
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

std::optional<std::string> instanceSocketPath(std::wstring_view instanceName) {
  const std::string file = "/" + toUtf8(instanceName) + std::string(kSocketSuffix);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && isPrivateFolder(runtime) &&
      socketAddress(runtime + file)) {
    return runtime + file;
  }
  const std::string own = "/tmp/solvane-" + std::to_string(geteuid());
  // Already there, it is used only if it is this user's alone, whoever made it.
  if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!isPrivateFolder(own) || !socketAddress(own + file)) return std::nullopt;
  return own + file;
}

std::optional<InstanceServer> InstanceServer::claim(const std::string& socketPath) {
  const auto address = socketAddress(socketPath);
  if (!address) return std::nullopt;
  const std::string lockPath = socketPath + std::string(kLockSuffix);
  platform::UniqueFd lock(
      open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!lock || flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  // Holding the lock, whatever stands at the socket's path is left from a
  // launcher that has ended.
  if (unlink(socketPath.c_str()) != 0 && errno != ENOENT) return std::nullopt;
  platform::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::nullopt;
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return std::nullopt;
  }
  if (listen(fd.get(), 8) != 0) return std::nullopt;
  return InstanceServer(std::move(lock), std::move(fd));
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

HandOver askRunningInstanceToShow(const std::string& socketPath, int timeoutMs) {
  const auto address = socketAddress(socketPath);
  platform::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!address || !fd) return HandOver::NoAnswer;
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return HandOver::NoAnswer;
  }
  // Another user may have taken the name; such a peer gets no request.
  if (!peerIsSameUser(fd.get())) return HandOver::NoAnswer;
  sendAll(fd.get(), kShowRequest);
  return readWithin(fd.get(), kShownReply.size(), timeoutMs) == kShownReply ? HandOver::Shown
                                                                            : HandOver::NoAnswer;
}

}  // namespace solvane::desktop
