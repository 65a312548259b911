#pragma once

// The single-instance rule on Linux: the first launcher holds a lock file in
// the user's own runtime folder and listens on a socket file beside it; the
// lock is the rule (released when the process ends, however it ends), the
// socket the way a second start reaches it. Only the user (and root) may
// create anything in that folder, so no other user can take the name first.
// The socket understands exactly one request, "show", and only from the same
// user; nothing it receives can run anything. No toolkit types here.

#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd_linux.h"

namespace solvane::desktop {

// The socket's path for an instance name, in the user's runtime folder:
// XDG_RUNTIME_DIR when it is a real folder of this user's that no one else
// may enter (so one launcher per login session), else /tmp/solvane-<uid>,
// made for the purpose. Nothing when neither is such a folder; the launcher
// then runs without the rule rather than let someone else stop it.
std::optional<std::string> instanceSocketPath(std::wstring_view instanceName);

class InstanceServer {
 public:
  // Takes the lock beside `socketPath` and listens there, replacing the
  // socket file a launcher that ended left behind. Empty when another
  // process holds the lock, or the files cannot be made.
  static std::optional<InstanceServer> claim(const std::string& socketPath);

  // For the event loop to watch for readability.
  int fd() const { return listener_.get(); }

  // Answers every pending connection (non-blocking accept). Returns how many
  // same-user peers asked to be shown; other peers are closed unanswered.
  // UI thread.
  int serveShowRequests();

 private:
  InstanceServer(platform::UniqueFd lock, platform::UniqueFd listener)
      : lock_(std::move(lock)), listener_(std::move(listener)) {}
  platform::UniqueFd lock_;
  platform::UniqueFd listener_;
};

enum class HandOver { Shown, NoAnswer };

// Asks the instance listening at `socketPath` to show its window. NoAnswer
// when nothing of this user listens there or no answer comes within `timeoutMs`.
HandOver askRunningInstanceToShow(const std::string& socketPath, int timeoutMs);

}  // namespace solvane::desktop
