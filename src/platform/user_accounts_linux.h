#pragma once

// Accounts from the password and group databases. Any thread.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace solvane::platform {

struct UserAccount {
  uid_t uid = 0;
  gid_t gid = 0;  // the account's primary group
  std::string name;
  std::string home;
  std::string shell;
};

// The password database's entry for `uid`; nothing when it has none.
std::optional<UserAccount> userAccount(uid_t uid);

// The account's primary group and every group the group database lists it in.
std::vector<gid_t> groupsOf(const UserAccount& account);

// A user or group id in plain decimal; nothing for anything else, and for
// (id_t)-1, which the set*id calls read as "unchanged".
std::optional<unsigned> parseId(const char* text);

// The variable sudo (SUDO_UID) or pkexec (PKEXEC_UID) sets to the user root
// runs for: the first of them that is set, its text, and the user id it names
// (nothing when the text is not one). `variable` is null when neither is set.
struct InvokerVariable {
  const char* variable = nullptr;
  const char* text = nullptr;
  std::optional<unsigned> uid;
};
InvokerVariable invokerVariable();

}  // namespace solvane::platform
