#include "platform/proxy.h"

namespace solvane::platform {

// libcurl reads https_proxy, all_proxy and no_proxy (and their upper-case
// forms) itself; the desktop's own proxy settings (GNOME's or KDE's) would
// need libproxy with its configuration modules and script engine, for a
// launcher that runs as root where the desktop's settings are the player's.
ProxyChoice systemProxyFor(std::string_view /*url*/) {
  return {ProxyUse::LibraryDefault, {}, "environment"};
}

}  // namespace solvane::platform
