// Which files of a game folder a release can carry, and under which names.

#include <algorithm>
#include <map>

#include "core/tokens.h"
#include "game/installed_files.h"
#include "game/relative_path.h"
#include "platform/text_conversion.h"
#include "publish_error.h"
#include "release.h"
#include "utf8_paths.h"

namespace solvane::publisher {

namespace fs = std::filesystem;

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::string_view text) {
  // Each turn decodes one character: the lead byte gives the length and the top bits, the
  // following bytes add six bits each. C3 89 starts as 3 and becomes (3 << 6) | 9 = 0xC9.
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t value = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      value = lead & 0x07;
    } else {
      // Stray continuation bytes (80 to BF), C0 and C1, which could only begin overlong forms, and
      // F5 upwards end here.
      return false;
    }
    // A character cut off by the end of the text fails here, which also keeps the reads of text[i
    // + k] in range.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if (!isContinuation(byte)) return false;
      value = (value << 6) | (byte & 0x3F);
    }
    const std::uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    // The lead byte alone can't rule these out: E0 80 80 decodes to 0, below 0x800; ED A0 80 gives
    // the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// The lower-case letter for the upper-case letters of the Latin, Greek and
// Cyrillic alphabets; Windows compares names without letter case.
wchar_t lowerLetter(wchar_t c) {
  // In these blocks the small letter lies 0x20 higher, so 0xC9 becomes 0xE9. 0xD7 is left out
  // because it is the multiplication sign, and adding 0x20 would turn it into the division sign.
  if ((c >= L'A' && c <= L'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
      (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) {
    return static_cast<wchar_t>(c + 0x20);
  }
  if (c >= 0x400 && c <= 0x40F) return static_cast<wchar_t>(c + 0x50);
  if (c == 0x178) return 0xFF;
  // Latin Extended-A pairs an upper-case letter with the next code point.
  const bool evenUpper = (c >= 0x100 && c <= 0x137 && c != 0x130) || (c >= 0x14A && c <= 0x177);
  const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  // The parity of the upper-case letter changes between the ranges: 0x100 folds to 0x101, but
  // 0x139 folds to 0x13A. Lower-case partners have the other parity and stay as they are.
  if ((evenUpper && c % 2 == 0) || (oddUpper && c % 2 == 1)) return static_cast<wchar_t>(c + 1);
  return c;
}

// The result serves only as a lookup key; releases keep the spelling found on disk. Stored names
// and looked-up names must both pass through here, or clashes go unnoticed.
std::string foldCase(std::string_view path) {
  std::wstring wide = toWide(path);
  std::transform(wide.begin(), wide.end(), wide.begin(), lowerLetter);
  return toUtf8(wide);
}

// Throws at the first rule the path breaks. `path` is relative to the game folder and is what gets
// tested; `shown` appears only in the messages.
void checkCarriable(const std::string& path, const std::string& shown) {
  if (!isUtf8(path)) throw PublishError(shown + ": the name is not UTF-8");
  if (path.find_first_of("\t\r\n") != std::string::npos) {
    throw PublishError(shown + ": the name holds a TAB or line break");
  }
  if (path.find('\\') != std::string::npos) {
    throw PublishError(shown +
                       ": the name holds a backslash, which the launcher reads as a folder");
  }
  // Folder names are tested as well as the file name, since one bad component makes the whole path
  // unusable.
  for (const std::string& component : splitTokens(path, "/")) {
    if (!isPortableName(component)) {
      throw PublishError(shown + ": \"" + component +
                         "\" is not a name Windows can hold (device names such as CON, NUL, "
                         "COM1 or LPT1 with any extension, the characters : < > \" | ? *, or a "
                         "trailing dot or blank)");
    }
  }
  if (namesLauncherFile(path)) {
    throw PublishError(shown +
                       ": the launcher keeps its own file of this name at the top of the game "
                       "folder (launcher.ini, unins.ini, latest_launcher.download, "
                       "old_launcher.bak); installing it would replace the player's");
  }
  // Tested last, so that a path which also breaks an earlier rule gets that rule's more exact
  // message.
  if (!isInstallablePath(path)) throw PublishError(shown + ": the name holds a control character");
}

// Every file and folder name of the release, case-folded, to its shown path.
using FoldedNames = std::map<std::string, std::string>;

void addUniqueName(FoldedNames& names, const std::string& path, const std::string& shown) {
  // emplace leaves an existing entry alone, so on a clash `existing` still holds the path met
  // first and the message can name both, as with Data/a.txt and data/A.txt.
  const auto [existing, added] = names.emplace(foldCase(path), shown);
  if (!added) {
    throw PublishError(shown + ": differs from " + existing->second +
                       " only in letter case; Windows holds both under one name");
  }
}

// The launcher downloads <name>.gz and unpacks it to <name>.part beside the
// file; no other file or folder of the release may carry those names.
void checkNoOverwrites(const std::vector<ReleaseFile>& files, const FoldedNames& names) {
  const std::string unpackSuffix = toUtf8(kUnpackSuffix);
  for (const ReleaseFile& file : files) {
    for (const std::string& suffix : {std::string(".gz"), unpackSuffix}) {
      // The suffix is folded together with the path, so a file a.pak also clashes with a folder
      // named A.PAK.GZ.
      const auto taken = names.find(foldCase(file.path + suffix));
      if (taken != names.end()) {
        throw PublishError(taken->second + ": the launcher writes this name while it installs " +
                           file.path);
      }
    }
  }
}

}  // namespace

// Walks the whole tree and throws at the first entry that can't be published. Folders are checked
// and enter `names`, but only plain files are returned, so an empty folder leaves no trace in the
// result.
std::vector<ReleaseFile> collectReleaseFiles(const fs::path& gameFolder) {
  std::vector<ReleaseFile> files;
  FoldedNames names;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(gameFolder)) {
    const std::string path = genericUtf8Of(entry.path().lexically_relative(gameFolder));
    const std::string shown = utf8Of(entry.path());
    // Must come before the type tests below: is_directory and is_regular_file follow links, so a
    // link to a file would pass as the file itself.
    if (entry.is_symlink()) {
      throw PublishError(shown + ": a symbolic link; only plain files and folders are published");
    }
    checkCarriable(path, shown);
    addUniqueName(names, path, shown);
    if (entry.is_directory()) continue;
    if (!entry.is_regular_file()) throw PublishError(shown + ": not a plain file or folder");
    files.push_back({path, entry.path()});
  }
  if (files.empty()) throw PublishError(utf8Of(gameFolder) + " holds no files to publish");
  // Directory iteration has no specified order; sorting by bytes gives the same list for the same
  // tree. Upper case precedes lower case, so B.txt comes before a.txt.
  std::sort(files.begin(), files.end(),
            [](const ReleaseFile& a, const ReleaseFile& b) { return a.path < b.path; });
  // Needs the finished `names`: during the walk, a clashing entry might not have been met yet.
  checkNoOverwrites(files, names);
  return files;
}

}  // namespace solvane::publisher
