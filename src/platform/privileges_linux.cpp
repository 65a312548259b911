#include <grp.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/privileges.h"
#include "platform/text_lines.h"
#include "platform/user_accounts_linux.h"

extern char** environ;

namespace solvane::platform {

namespace {

// What a desktop session needs to reach the display and the player's
// language and network, and the launcher's own status log. None of them names a folder to
// load code from; the platform name picks one of the toolkit's own installed
// plugins.
constexpr std::string_view kSessionVariables[] = {
    "DISPLAY",
    "WAYLAND_DISPLAY",
    "XAUTHORITY",
    "XDG_RUNTIME_DIR",
    "XDG_SESSION_TYPE",
    "XDG_CURRENT_DESKTOP",
    "LANG",
    "LANGUAGE",
    "TERM",
    "QT_QPA_PLATFORM",
    "SOLVANE_STATUS_LOG",
    // The proxy the update server is reached through (the transfer library
    // reads them); the server's certificate is checked through it as without.
    "https_proxy",
    "HTTPS_PROXY",
    "all_proxy",
    "ALL_PROXY",
    "no_proxy",
    "NO_PROXY",
};
// The player's own session bus and folders: theirs to name once the launcher
// runs as them; root talks to no other user's bus.
constexpr std::string_view kUserVariables[] = {
    "DBUS_SESSION_BUS_ADDRESS",
    "XDG_DATA_HOME",
    "XDG_CONFIG_HOME",
    "XDG_CACHE_HOME",
};
// Root keeps the data folder's name only to check it (see locations_linux.cpp):
// it serves no folder that someone else may change.
constexpr std::string_view kRootFolderVariables[] = {"XDG_DATA_HOME"};
constexpr const char* kSystemPath = "/usr/local/bin:/usr/bin:/bin";

RightsOutcome failed(std::string message) { return {RightsChange::Failed, std::move(message)}; }

bool kept(std::string_view name, std::initializer_list<std::span<const std::string_view>> lists) {
  if (name.starts_with("LC_")) return true;
  for (const auto& list : lists) {
    if (std::find(list.begin(), list.end(), name) != list.end()) return true;
  }
  return false;
}

void reduceEnvironment(const UserAccount& account,
                       std::initializer_list<std::span<const std::string_view>> lists) {
  std::vector<std::pair<std::string, std::string>> keep;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    if (kept(text.substr(0, equals), lists)) {
      keep.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
  }
  clearenv();
  for (const auto& [name, value] : keep) setenv(name.c_str(), value.c_str(), 0);
  setenv("HOME", account.home.c_str(), 1);
  setenv("USER", account.name.c_str(), 1);
  setenv("LOGNAME", account.name.c_str(), 1);
  setenv("SHELL", account.shell.c_str(), 1);
  setenv("PATH", kSystemPath, 1);
}

// Who root runs for: the real user of a set-user-id start, else the user
// sudo or pkexec names. Nothing when root runs on its own behalf.
struct Invoker {
  std::optional<uid_t> uid;
  std::string unreadable;  // the variable's text when it names no user id
};

Invoker invokingUser(uid_t realUid) {
  if (realUid != 0) return {realUid, {}};
  const InvokerVariable named = invokerVariable();
  if (!named.variable) return {};
  // Shown to the player: escaped, so the variable cannot add a line.
  if (!named.uid) {
    return {std::nullopt, std::string(named.variable) + " \"" + escapedLogField(named.text) + "\""};
  }
  if (*named.uid == 0) return {};
  return {*named.uid, {}};
}

std::vector<gid_t> sorted(std::vector<gid_t> groups) {
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  return groups;
}

bool holdsExactly(const UserAccount& account, const std::vector<gid_t>& groups) {
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0) return false;
  if (ruid != account.uid || euid != account.uid || suid != account.uid) return false;
  if (rgid != account.gid || egid != account.gid || sgid != account.gid) return false;
  const int count = getgroups(0, nullptr);
  if (count < 0) return false;
  std::vector<gid_t> held(static_cast<std::size_t>(count));
  if (getgroups(count, held.data()) != count) return false;
  if (sorted(held) != sorted(groups)) return false;
  // The change of user clears every capability; nothing may have kept one.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct capabilities[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, capabilities) != 0) return false;
  for (const auto& word : capabilities) {
    if (word.effective != 0 || word.permitted != 0) return false;
  }
  return true;
}

// Root's rights are gone when no way back to them is left.
bool cannotRegainRoot(const UserAccount& account) {
  if (setuid(0) == 0 || seteuid(0) == 0) return false;
  return account.gid == 0 || (setgid(0) != 0 && setegid(0) != 0);
}

RightsOutcome becomeUser(uid_t uid, std::span<const std::string_view> alsoKept) {
  const auto account = userAccount(uid);
  if (!account) {
    return failed("The launcher was started as root for the user id " + std::to_string(uid) +
                  ", which has no account here; it does not run as root for anyone else.");
  }
  const std::vector<gid_t> groups = groupsOf(*account);
  if (setgroups(groups.size(), groups.data()) != 0 ||
      setresgid(account->gid, account->gid, account->gid) != 0 ||
      setresuid(account->uid, account->uid, account->uid) != 0) {
    return failed("The launcher could not change to the user " + account->name + " (" +
                  std::strerror(errno) + ") and does not run as root for them.");
  }
  if (!holdsExactly(*account, groups) || !cannotRegainRoot(*account)) {
    return failed("The launcher could not give up root's rights for the user " + account->name +
                  " and ends.");
  }
  reduceEnvironment(*account, {kSessionVariables, kUserVariables, alsoKept});
  return {RightsChange::BecameUser, {}};
}

}  // namespace

RightsOutcome giveUpElevatedRights(std::span<const std::string_view> alsoKept) {
  uid_t ruid, euid, suid;
  if (getresuid(&ruid, &euid, &suid) != 0) return failed("The launcher cannot read its user id.");
  if (ruid != 0 && euid != 0 && suid != 0) return {};
  const Invoker invoker = invokingUser(ruid);
  if (!invoker.unreadable.empty()) {
    return failed("The launcher was started as root for a user it cannot tell (" +
                  invoker.unreadable + "); it does not run as root for anyone else.");
  }
  if (invoker.uid) return becomeUser(*invoker.uid, alsoKept);
  const auto root = userAccount(0);
  if (!root) return failed("The launcher finds no account for root.");
  reduceEnvironment(*root, {kSessionVariables, kRootFolderVariables, alsoKept});
  return {RightsChange::StayedRoot, {}};
}

}  // namespace solvane::platform
