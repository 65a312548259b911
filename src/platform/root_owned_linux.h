#pragma once

// Whether only root can change a path: what root may use from a path it did
// not choose itself. A folder or file passes when root owns it and no group or
// other user may write it; on the way down, a folder of root's that anyone may
// write passes too when it is sticky (like /tmp), since in it no one else may
// rename or remove what root put there. Links are never followed. Any thread.

#include <optional>
#include <string>

#include "platform/unique_fd_linux.h"

namespace solvane::platform {

// The absolute `path` with every link resolved, when every existing folder of
// that resolved path passes and the deepest one that exists (the path itself
// when it exists) is root's alone, so that whatever root creates below it
// stays root's; nothing otherwise. Used in place of `path` from then on, the
// answer holds whatever anyone else does to the links on the way.
std::optional<std::string> rootControlledPath(const std::string& path);

// Opens folder + "/" + name for reading when the file, the folder and every
// folder on the way pass; else an empty descriptor and errno: ENOENT for a
// missing folder or file, ELOOP for a link, EACCES for something that is no
// regular file, EPERM when someone other than root may change it.
UniqueFd openRootOwnedFile(const std::string& folder, const std::string& name);

}  // namespace solvane::platform
