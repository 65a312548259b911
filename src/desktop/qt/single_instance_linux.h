#pragma once

// The single-instance rule on Linux: the first launcher binds a local socket in
// the abstract namespace (no file to go stale; the name is released when the
// process ends), which is both the lock and the way a second start reaches it.
// The socket understands exactly one request, "show", and only from the same
// user; nothing it receives can run anything. No toolkit types here.

#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd_linux.h"

namespace solvane::desktop {

// The socket name for an instance name, per user and login session
// (XDG_RUNTIME_DIR).
std::string instanceSocketName(std::wstring_view instanceName);

class InstanceServer {
 public:
  // Binds and listens on `socketName`. Empty when another process holds it.
  static std::optional<InstanceServer> claim(const std::string& socketName);

  // For the event loop to watch for readability.
  int fd() const { return listener_.get(); }

  // Answers every pending connection (non-blocking accept). Returns how many
  // same-user peers asked to be shown; other peers are closed unanswered.
  // UI thread.
  int serveShowRequests();

 private:
  explicit InstanceServer(platform::UniqueFd listener) : listener_(std::move(listener)) {}
  platform::UniqueFd listener_;
};

enum class HandOver { Shown, NoAnswer };

// Asks the instance holding `socketName` to show its window. NoAnswer when
// nothing of this user listens there or no answer comes within `timeoutMs`.
HandOver askRunningInstanceToShow(const std::string& socketName, int timeoutMs);

}  // namespace solvane::desktop
