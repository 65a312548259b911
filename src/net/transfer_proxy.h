#pragma once

// Which proxy each request goes through: the system's choice
// (platform/proxy.h), asked once per server (scheme, host and port) for the
// process's life, since an automatic configuration may take a while.

#include <string>
#include <string_view>

namespace solvane {

// Sets the easy handle's proxy for `url`: the system's proxy, none, or the
// transfer library's own choice. Returns the proxy's URL without user name
// and password (for a failure's cause); empty for none or the library's
// choice. Any thread.
std::string applySystemProxy(void* curl, std::string_view url);

}  // namespace solvane
