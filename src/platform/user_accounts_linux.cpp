/*
 * Looks up accounts and groups through the C library, growing the buffers until the answer fits,
 * and reads the invoking user's id from the environment.
 */
#include "platform/user_accounts_linux.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace solvane::platform {

std::optional<UserAccount> userAccount(uid_t uid) {
  const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || !found) return std::nullopt;
    // The entry's strings point into buffer, so they are copied into the account before it goes
    // away.
    return UserAccount{entry.pw_uid, entry.pw_gid, entry.pw_name, entry.pw_dir, entry.pw_shell};
  }
}

std::vector<gid_t> groupsOf(const UserAccount& account) {
  std::vector<gid_t> groups(32);
  for (;;) {
    int count = static_cast<int>(groups.size());
    if (getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<std::size_t>(count));
      return groups;
    }
    // On failure count may hold the number needed; if it is no larger than the current size,
    // doubling still guarantees progress.
    groups.resize(static_cast<std::size_t>(count) > groups.size() ? count : groups.size() * 2);
  }
}

std::optional<unsigned> parseId(const char* text) {
  if (!text || !*text) return std::nullopt;
  unsigned long long value = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(*c - '0');
    // Tested after every digit, so value stays below 2^32 - 1 and the next multiplication cannot
    // overflow; 4294967295 itself is refused.
    if (value >= 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<unsigned>(value);
}

InvokerVariable invokerVariable() {
  for (const char* name : {"SUDO_UID", "PKEXEC_UID"}) {
    // The first variable that is set decides, even when its text is no id; the second is then not
    // consulted.
    if (const char* text = std::getenv(name)) return {name, text, parseId(text)};
  }
  return {};
}

}  // namespace solvane::platform
