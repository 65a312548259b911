#pragma once

// Everything the launcher does below a folder it trusts (the game folder).
// The folder may belong to a user with fewer rights than the launcher, and
// the relative paths come from outside input (the checksum list, unins.ini),
// so each call walks down from the root one folder at a time and never
// follows a symbolic link (nor, on Windows, a reparse point) below the root.
//
// Relative paths use `\` or `/`; empty and "." components are dropped and a
// ".." component refuses the call. A link where a folder or a file belongs is
// a stale entry: a writer removes the link itself, never its target, and puts
// the real folder or file in its place.
//
// The root is a HeldRoot: opened and checked once per run, then every call
// starts at that one open folder and never resolves the root's path again, so
// a link, junction or renamed folder put on the path later leads nowhere.
//
// Each call reports through its result only; after a failure the system's
// error code is left for currentSystemError(). Any thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace solvane::platform {

// Suffix of the temporary file replaceFileContentBelow writes beside its target.
inline constexpr std::wstring_view kReplacementSuffix = L".new";

enum class EntryKind { Missing, File, Directory, Link, Other };

// A folder the launcher owns for the run (the game folder), opened once and
// checked on the open folder: the folders from a trusted base (the user's
// home or profile folder, taken as its path reaches it) down to the root are
// each opened from the one above without following a link, and each must be
// a real folder, no link, junction or mount point, owned by the user the
// launcher runs as (on Windows also Administrators or SYSTEM); the root
// itself must be the user's own (on Windows: the user's, Administrators' or
// SYSTEM's). One resource; movable; any thread may use a held root at once.
class HeldRoot {
 public:
  // Holds nothing: every call below it fails.
  HeldRoot();
  ~HeldRoot();
  HeldRoot(HeldRoot&& other) noexcept;
  HeldRoot& operator=(HeldRoot&& other) noexcept;
  HeldRoot(const HeldRoot&) = delete;
  HeldRoot& operator=(const HeldRoot&) = delete;

  // Opens base/below (`below` relative, without ".."). With `create`, the
  // missing folders of `below` are made on the way, each inside the checked
  // folder above it. Check held() for the outcome.
  static HeldRoot hold(const std::wstring& base, std::wstring_view below, bool create);

  bool held() const { return native_ != nullptr; }
  // base/below as given: for messages only, never opened again.
  const std::wstring& path() const { return path_; }
  // Why the root is not held ("a symbolic link, not a folder", ...), the
  // folder on the way it concerns, and the system's error code (0 if none).
  const std::string& refusal() const { return refusal_; }
  const std::wstring& refusedPath() const { return refusedPath_; }
  int refusalError() const { return refusalError_; }

  // The system's handle and what was checked about it, for the calls below.
  struct Native;
  const Native& native() const { return *native_; }

 private:
  std::wstring path_;
  std::string refusal_;
  std::wstring refusedPath_;
  int refusalError_ = 0;
  std::unique_ptr<Native> native_;
};

// What stands at root/relative, the entry itself (a link is a Link). Missing
// also when a folder on the way is missing or not a real folder. The empty
// path names the root.
EntryKind entryKindBelow(const HeldRoot& root, std::wstring_view relative);

struct ReadableFile {
  EntryKind kind = EntryKind::Missing;  // what stood at the path when it was opened
  FilePtr file;                         // open ("rb") only for a readable regular file
};
// Opens the regular file at root/relative for reading. `file` stays null for
// anything else, and for a file that cannot be opened (then `kind` is File).
ReadableFile openForReadingBelow(const HeldRoot& root, std::wstring_view relative);

enum class NewFileMode {
  Regular,     // read and write for whom the process's file-creation mask allows
  Executable,  // the same, plus the right to run it wherever it may be read
};
// Creates the missing folders on the way and a new, empty file at
// root/relative, open for reading and writing ("w+b"). Whatever file or link
// stood at the path is removed first, so the file is always the launcher's
// own. Null when a file stands where a folder belongs, a folder stands at the
// path, or the system refuses.
FilePtr createFileBelow(const HeldRoot& root, std::wstring_view relative,
                        NewFileMode mode = NewFileMode::Regular);

// Opens the file at root/relative for reading and appending ("a+b"), creating
// it when missing. Null for a link, a folder or a folder on the way that is
// missing; the folders are not created.
FilePtr openForAppendingBelow(const HeldRoot& root, std::wstring_view relative);

// Opens the regular file at root/relative for reading and appending ("a+b")
// to continue it, as it is. Null for anything else: a missing file, a link, a
// folder, and a file with further hard links (its other names may lie
// outside the root). Nothing is created.
FilePtr openForResumingBelow(const HeldRoot& root, std::wstring_view relative);

// Writes `content` into a temporary file beside root/relative, makes it
// durable, and renames it over the target, so a crash leaves either the old
// or the new content. The new file keeps the mode of the regular file it
// replaces; a link at the path is replaced, not followed. False on failure,
// with the target as it was and no temporary file left.
bool replaceFileContentBelow(const HeldRoot& root, std::wstring_view relative,
                             std::string_view content);

// Puts root/from in place of root/to in one step, replacing a file or a link
// at `to` (never a folder). False on failure, both left as they were.
bool replaceBelow(const HeldRoot& root, std::wstring_view from, std::wstring_view to);

// Removes the file (or the symbolic link itself) at root/relative; never a folder.
bool removeFileBelow(const HeldRoot& root, std::wstring_view relative);
// Removes the empty folder at root/relative; never the root itself.
bool removeEmptyDirectoryBelow(const HeldRoot& root, std::wstring_view relative);

// Lets whoever may read the regular file at root/relative also run it. False
// for a link, for anything but a regular file, and for a file with further
// hard links (its other names may lie outside the root).
bool makeExecutableBelow(const HeldRoot& root, std::wstring_view relative);

// A file written to take the place of root/relative once it is complete.
// Where the system has unnamed files (Linux O_TMPFILE) it has no name until
// then, so a failed write or a stopped process leaves nothing behind; where
// it has none, and where the file cannot be named in one step, its content
// waits at root/relative + the pending suffix (`pending`).
struct Replacement {
  FilePtr file;          // open for reading and writing ("w+b"); null on failure
  std::wstring target;   // relative
  std::wstring pending;  // relative: target + the pending suffix
  bool unnamed = false;  // the file has no name yet (nothing at `pending`)
};

enum class Placement { Placed, WriteFailed, PlaceFailed };

// The folders below one root that calls through it have reached, each kept
// open, so that a later call for a file in one of them starts there instead
// of walking down from the root again: a download pass creates, continues,
// replaces and removes several files in every folder, and the integrity scan
// reads every file and looks for the leftovers beside it. A kept folder is the
// real folder the walk reached without following a link, and later calls use
// it whatever is put at its path meanwhile (moved away, it can only lie where
// its owner may write). At most kMaxKept folders are kept, the oldest going
// first, so a game of many folders costs no more open handles than that. For
// one series of calls on one thread. Where the system offers nothing cheaper
// than the walk, nothing is kept.
class FolderCache {
 public:
  explicit FolderCache(const HeldRoot& root);  // kept by reference
  explicit FolderCache(const HeldRoot&& root) = delete;
  ~FolderCache();
  FolderCache(const FolderCache&) = delete;
  FolderCache& operator=(const FolderCache&) = delete;

  static constexpr std::size_t kMaxKept = 64;

  const HeldRoot& heldRoot() const { return root_; }
  // The root's path, for messages.
  const std::wstring& root() const { return root_.path(); }

  // For the calls below: the folder kept for a relative folder path, or
  // null; and keeping one.
  struct Kept;
  Kept* find(const std::string& folder);
  void keep(std::string folder, std::unique_ptr<Kept> kept);

 private:
  const HeldRoot& root_;
  std::map<std::string, std::unique_ptr<Kept>> kept_;
  std::deque<std::string> keptOrder_;  // oldest first
};

// The calls of the same names above, below folders.heldRoot().
ReadableFile openForReadingBelow(FolderCache& folders, std::wstring_view relative);
FilePtr createFileBelow(FolderCache& folders, std::wstring_view relative,
                        NewFileMode mode = NewFileMode::Regular);
FilePtr openForResumingBelow(FolderCache& folders, std::wstring_view relative);
bool replaceBelow(FolderCache& folders, std::wstring_view from, std::wstring_view to);
bool removeFileBelow(FolderCache& folders, std::wstring_view relative);

// Creates the missing folders on the way and a new, empty Replacement of
// root/relative with the given mode; `file` is null when the system refuses,
// as createFileBelow.
Replacement createReplacementBelow(FolderCache& folders, std::wstring_view relative,
                                   std::wstring_view pendingSuffix,
                                   NewFileMode mode = NewFileMode::Regular);
// Closes the replacement and puts it at its target in one step, replacing a
// file or a link there (never a folder, never following the link): a stop
// at any point leaves the old file or the whole new one. WriteFailed when
// its last bytes or its close failed, PlaceFailed when it could not be put in
// place; either way the target is as it was and the replacement is for
// discardReplacement.
Placement placeReplacementBelow(FolderCache& folders, Replacement& replacement);
// Closes the replacement and removes what it left: its pending file, if any.
void discardReplacement(FolderCache& folders, Replacement& replacement);

// A regular file opened to be compared with the length a list gives it.
struct ListedFile {
  EntryKind kind = EntryKind::Missing;  // what stood at the path when it was opened
  bool opened = false;                  // kind File: false when it cannot be opened
  std::uint64_t length = 0;             // when opened: the file's length
  // When opened with the listed length: its whole content is in the caller's
  // buffer, or else `file` is open at its start to be read on.
  bool inBuffer = false;
  FilePtr file;
};

// What stands at paths below one root, read once per folder: the integrity
// scan asks about every listed file and about the leftovers that may lie
// beside it, most of them absent. The first question about a folder reads
// all of its names at once, from the folder `folders` reaches (never through
// a link); later questions about that folder are answered from the reading,
// as entryKindBelow would have answered at that time. A folder that is
// missing or not a real folder answers Missing for every name in it; one
// that cannot be read is asked name by name. The readings of the last
// kKeptListings folders are kept. Where the system offers no reading cheaper
// than the looks, every question is a look. For one series of calls on one
// thread.
class FolderListings {
 public:
  explicit FolderListings(FolderCache& folders);  // kept by reference
  ~FolderListings();
  FolderListings(const FolderListings&) = delete;
  FolderListings& operator=(const FolderListings&) = delete;

  static constexpr std::size_t kKeptListings = 4;

  // What stood at root/relative when its folder was read (a link is a Link).
  EntryKind kindBelow(std::wstring_view relative);
  // openForReadingBelow, the file opened from the folder that was read.
  ReadableFile openForReading(std::wstring_view relative);

  // kindBelow for a relative path in UTF-8, as a checksum list names it.
  EntryKind kindBelow(std::string_view relative);
  // Opens the regular file at root/relative (UTF-8) as openForReading does
  // and compares its length with `listed`; a file of another length is not
  // read. A file of that length which fits in `buffer` with a byte to spare
  // is read into it at once, without a stream.
  ListedFile openIfLength(std::string_view relative, std::uint64_t listed,
                          std::span<unsigned char> buffer);

  struct Listing;

 private:
  Listing* keptListing(const std::string& folder);
  Listing* listingFor(const std::string& folder, std::wstring_view relative);

  FolderCache& folders_;
  std::deque<std::unique_ptr<Listing>> kept_;  // newest first
  // The folder and the name of the last UTF-8 path asked about, kept so that
  // a question costs no allocation.
  std::string askedFolder_;
  std::string askedName_;
  // Whether files may still be opened without updating their access time
  // (only their owner may, or a process with the right to act for him).
  bool withoutAccessTime_ = true;
};

// Makes every file written so far on the file system holding `root` durable,
// so that what the launcher records next never names data still in memory.
bool flushFileSystemOf(const HeldRoot& root);

}  // namespace solvane::platform
