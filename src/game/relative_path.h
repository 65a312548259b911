#pragma once

#include <string>
#include <string_view>

namespace solvane {

// True for a UTF-8 path that can only name something inside the folder it is
// joined to, under the same name on every system: not rooted (`/`, `\`, a
// drive such as `C:`), no `..` component, no control character, every
// component a portable name, and something besides "." parts (which name the
// folder itself). Paths from the checksum list and from unins.ini
// are outside input that decides what gets written or deleted.
bool isContainedRelativePath(std::string_view path);

// True for one path component that Windows stores and finds under exactly
// this name: none of `:<>"|?*`, not ending in a dot or a blank (Windows drops
// those, so "a." would be "a"), not a device name (CON, PRN, AUX, NUL,
// COM0-COM9, LPT0-LPT9, also with superscript digits, CONIN$, CONOUT$,
// CLOCK$), with or without an extension, and not of the form of a short name
// (looksLikeShortName). Refused on every system alike: the checksum list is
// the same for all, so a release installs the same files everywhere.
bool isPortableName(std::string_view component);

// True for a name of the form Windows gives a file as its short alias
// (NAME~N.EXT: up to 8 characters ending in "~" and digits, an extension of
// up to 3): on Windows such a name may open another file of the folder (the
// short name of "Long File Name.pak" is LONGFI~1.PAK, of launcher.ini.new
// LAUNCH~1.NEW), and deleting it may delete that file.
bool looksLikeShortName(std::string_view component);

// True if the path's first component, in any letter case, is a file the
// launcher keeps for itself at the top of the game folder: launcher.ini,
// unins.ini, the temporary file each is rewritten through (with ".new"), and
// the self-update's download and backup (which lie there when the launcher
// runs from the game folder).
bool namesLauncherFile(std::string_view path);

// What the checksum list may install: a contained path that leaves the
// launcher's own files alone.
bool isInstallablePath(std::string_view path);

// One text for every spelling of a path that names the same file on Windows:
// the components between either separator, "." parts dropped, joined by "/",
// and every letter in upper case (upperCaseOf).
std::string sameFileKey(std::string_view path);

}  // namespace solvane
