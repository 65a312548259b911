#pragma once

#include <string_view>

namespace solvane {

// True for a UTF-8 path that can only name something inside the folder it is
// joined to, under the same name on every system: not rooted (`/`, `\`, a
// drive such as `C:`), no `..` component, no control character, and every
// component a portable name. Paths from the checksum list and from unins.ini
// are outside input that decides what gets written or deleted.
bool isContainedRelativePath(std::string_view path);

// True for one path component that Windows stores under exactly this name:
// none of `:<>"|?*`, not ending in a dot or a blank (Windows drops those, so
// "a." would be "a"), and not a device name (CON, PRN, AUX, NUL, COM0-COM9,
// LPT0-LPT9, also with superscript digits), with or without an extension.
bool isPortableName(std::string_view component);

// True if the path's first component, in any letter case, is a file the
// launcher keeps for itself at the top of the game folder: launcher.ini,
// unins.ini, and the self-update's download and backup (which lie there when
// the launcher runs from the game folder).
bool namesLauncherFile(std::string_view path);

// What the checksum list may install: a contained path that leaves the
// launcher's own files alone.
bool isInstallablePath(std::string_view path);

}  // namespace solvane
