/*
 * Resolves a root and a relative path to a Place, an open descriptor of the containing folder plus
 * the last name, and then acts on that name through the *at system calls. Calls by root walk there
 * with placeOf; calls through a FolderCache use placeIn, which starts from a kept descriptor if it
 * can, and both then share the same helpers. Since the folder is held by descriptor, renaming or
 * replacing a folder on the way cannot redirect a call after its walk. Errors travel in errno, so
 * cleanup that could change it comes before errno is set, or saves and restores it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/contained_files.h"
#include "platform/native_path_linux.h"
#include "platform/unique_fd_linux.h"

namespace solvane::platform {

namespace {

// The non-empty components of `relative`, "." dropped; nothing if one is "..".
std::optional<std::vector<std::string>> componentsOf(std::wstring_view relative) {
  const std::string native = nativePath(relative);
  std::vector<std::string> components;
  std::size_t start = 0;
  // The bound includes size() so that an empty path or a trailing slash ends in one empty
  // component, which is dropped. "data/./maps/" is cut at 0, 5, 7 and 12 and yields "data" and
  // "maps".
  while (start <= native.size()) {
    std::size_t end = native.find('/', start);
    if (end == std::string::npos) end = native.size();
    std::string component = native.substr(start, end - start);
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") components.push_back(std::move(component));
    start = end + 1;
  }
  // An empty list names the root itself and differs from nullopt, which is a refusal.
  return components;
}

EntryKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

// fdopen takes over the descriptor only when it succeeds. Until then `fd` owns it and closes it on
// the early return; releasing sooner would leak it, not releasing would close it twice.
FilePtr streamOf(UniqueFd fd, const char* mode) {
  std::FILE* stream = fdopen(fd.get(), mode);
  if (!stream) return nullptr;
  fd.release();
  return FilePtr(stream);
}

// write may accept only part of the content, so the rest is offered again. An interrupted call is
// repeated; a result of zero counts as failure, as it would otherwise loop forever.
bool writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = write(fd, content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Who receives what the launcher creates: the root folder's owner when the
// launcher runs as root for a folder of another user; nobody otherwise.
struct Handoff {
  bool active = false;
  uid_t owner = 0;
  gid_t group = 0;
};

// Run as root on a folder of uid 1000 and gid 1000, this gives {true, 1000, 1000}. If the owner
// can't be read, nothing is handed over.
Handoff handoffFor(int root) {
  struct stat info {};
  if (geteuid() != 0 || fstat(root, &info) != 0 || info.st_uid == 0) return {};
  return {true, info.st_uid, info.st_gid};
}

// Through the descriptor of what was just created, never by name, so nothing
// put in its place meanwhile can be given away. The result is not looked at:
// a file system without owners (FAT) refuses, and its mount options decide.
bool handOver(int fd, const Handoff& handoff) {
  return !handoff.active || fchown(fd, handoff.owner, handoff.group) == 0;
}

// The real folder `name` inside `parent`; never a link.
UniqueFd openFolderAt(int parent, const std::string& name) {
  UniqueFd folder(openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  // O_PATH with O_NOFOLLOW may open a link itself; only a real folder leads on.
  if (folder && (fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode))) {
    // Closed first, because closing may change errno.
    folder.reset();
    errno = ENOTDIR;
  }
  return folder;
}

// A link is a stale entry: it goes, its target is never touched.
void removeLinkAt(int parent, const std::string& name) {
  struct stat info {};
  if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    unlinkat(parent, name.c_str(), 0);
  }
}

// An existing folder is used as it is and keeps its owner; only one made here is handed over. A
// file of that name is left alone and makes mkdirat fail.
UniqueFd openOrMakeFolder(int parent, const std::string& name, const Handoff& handoff) {
  if (UniqueFd folder = openFolderAt(parent, name)) return folder;
  removeLinkAt(parent, name);
  if (mkdirat(parent, name.c_str(), 0777) != 0) return {};
  // Opened for reading, unlike in openFolderAt, because fchown refuses an O_PATH descriptor.
  UniqueFd folder(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder) handOver(folder.get(), handoff);
  return folder;
}

// Where root/relative lies: the real folder that holds it and the last name.
struct Place {
  // Empty when the walk failed, which makes the whole Place false; `name` may be set even then.
  UniqueFd folder;
  std::string name;
  Handoff handoff;
  explicit operator bool() const { return static_cast<bool>(folder); }
};

// Whether a missing folder on the way ends the walk or is made.
enum class Walk { Existing, Creating };

// Opens the folders before the last component and leaves that one untouched: "maps/a/b.dat" opens
// "maps" and "a" and keeps "b.dat" as the name. A path naming the root is refused with EINVAL, so
// no caller can remove or replace the root through a Place.
Place placeOf(const std::wstring& root, std::wstring_view relative, Walk walk) {
  Place place;
  const auto components = componentsOf(relative);
  if (!components || components->empty()) {
    errno = EINVAL;
    return place;
  }
  // The root itself is trusted, however its own path is reached.
  UniqueFd folder(open(nativePath(root).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder) place.handoff = handoffFor(folder.get());
  // A failed step leaves `folder` empty, which ends the loop with the errno of that step.
  for (std::size_t i = 0; folder && i + 1 < components->size(); ++i) {
    const std::string& name = (*components)[i];
    // The next folder is opened relative to the current one before the assignment closes the
    // latter.
    folder = walk == Walk::Creating ? openOrMakeFolder(folder.get(), name, place.handoff)
                                    : openFolderAt(folder.get(), name);
  }
  place.folder = std::move(folder);
  place.name = components->back();
  return place;
}

// Needs a valid Place. A failed look of whatever cause, refused access included, counts as
// Missing.
EntryKind kindAt(const Place& place) {
  struct stat info {};
  if (fstatat(place.folder.get(), place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return EntryKind::Missing;
  }
  return kindOf(info.st_mode);
}

// Opens an existing regular file; non-blocking, so that a pipe put in its
// place after a look cannot stall the open.
UniqueFd openRegularAt(const Place& place, int flags) {
  UniqueFd fd(
      openat(place.folder.get(), place.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  // Checked on the open descriptor, so the file examined is the very one the caller goes on to
  // use.
  if (fd && (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))) {
    fd.reset();
    errno = EINVAL;
  }
  return fd;
}

// The kind comes from a look before the open, so it can say File while `file` is null.
ReadableFile readableAt(const Place& place) {
  ReadableFile result;
  if (!place) return result;
  result.kind = kindAt(place);
  if (result.kind == EntryKind::File) result.file = streamOf(openRegularAt(place, O_RDONLY), "rb");
  return result;
}

// With flags 0 this removes a file or link and refuses a folder; with AT_REMOVEDIR it removes only
// an empty folder.
bool unlinkAt(const Place& place, int flags) {
  return place && unlinkat(place.folder.get(), place.name.c_str(), flags) == 0;
}

bool unlinkBelow(const std::wstring& root, std::wstring_view relative, int flags) {
  return unlinkAt(placeOf(root, relative, Walk::Existing), flags);
}

FilePtr createFileAt(const Place& place, NewFileMode mode) {
  if (!place) return nullptr;
  // A leftover or a link goes; a folder stays, and the creation below fails.
  unlinkat(place.folder.get(), place.name.c_str(), 0);
  // The process's umask still takes bits away: under 022 these become 0755 and 0644.
  const mode_t permissions = mode == NewFileMode::Executable ? 0777 : 0666;
  // O_EXCL fails if anything has appeared at the name since the removal, so success means a
  // brand-new file. Data reachable through other hard links of the old file is not written to.
  UniqueFd fd(openat(place.folder.get(), place.name.c_str(),
                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions));
  if (!fd) return nullptr;
  handOver(fd.get(), place.handoff);
  return streamOf(std::move(fd), "w+b");
}

FilePtr openForResumingAt(const Place& place) {
  if (!place) return nullptr;
  UniqueFd fd = openRegularAt(place, O_RDWR | O_APPEND);
  struct stat info {};
  // The count is read from the open descriptor. It also refuses a file whose last name was removed
  // meanwhile, as its count is 0.
  if (fd && (fstat(fd.get(), &info) != 0 || info.st_nlink != 1)) {
    fd.reset();
    errno = EMLINK;
  }
  return fd ? streamOf(std::move(fd), "a+b") : nullptr;
}

// The rename is atomic but works only within one file system; across two it fails and both stay.
bool replaceAt(const Place& source, const Place& target) {
  return source && target &&
         renameat(source.folder.get(), source.name.c_str(), target.folder.get(),
                  target.name.c_str()) == 0;
}

// Plain dup would lose the close-on-exec flag and let child processes inherit the folder.
UniqueFd duplicate(int fd) { return UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

}  // namespace

// The handoff is stored with the folder, so a later hit needs no look at the root.
struct FolderCache::Kept {
  UniqueFd folder;
  Handoff handoff;
};

FolderCache::FolderCache(std::wstring root) : root_(std::move(root)) {}

FolderCache::~FolderCache() = default;

// The cache owns the result; a later keep may evict it, so it must not be held across one.
FolderCache::Kept* FolderCache::find(const std::string& folder) {
  const auto found = kept_.find(folder);
  return found == kept_.end() ? nullptr : found->second.get();
}

// The map and the queue must list the same folders. Once 64 are kept, the next one first drops the
// folder kept longest, however recently it was used. Only a newly inserted key joins the queue,
// since a second entry for one folder would break the eviction order.
void FolderCache::keep(std::string folder, std::unique_ptr<Kept> kept) {
  if (kept_.size() >= kMaxKept && !keptOrder_.empty()) {
    kept_.erase(keptOrder_.front());
    keptOrder_.pop_front();
  }
  if (kept_.insert_or_assign(folder, std::move(kept)).second) keptOrder_.push_back(folder);
}

namespace {

// placeOf, starting at a kept folder when there is one; the folder a walk
// reaches is kept.
Place placeIn(FolderCache& folders, std::wstring_view relative, Walk walk) {
  const auto components = componentsOf(relative);
  if (!components || components->empty()) {
    errno = EINVAL;
    return {};
  }
  // The key is built from the cleaned components, so "data/./maps/x" and "data/maps/y" share
  // "data/maps/". A file directly in the root has the empty key, under which the root itself is
  // kept.
  std::string folder;
  for (std::size_t i = 0; i + 1 < components->size(); ++i) folder += (*components)[i] + "/";
  if (const FolderCache::Kept* kept = folders.find(folder)) {
    Place place;
    // The Place gets a descriptor of its own, so it outlives an eviction of the kept folder.
    place.folder = duplicate(kept->folder.get());
    place.name = components->back();
    place.handoff = kept->handoff;
    return place;
  }
  Place place = placeOf(folders.root(), relative, walk);
  // Failed walks are not remembered, so a later creating call can still make the folder. If
  // duplicating fails, the call goes on with its own descriptor and the folder is just not kept.
  if (place) {
    auto kept = std::make_unique<FolderCache::Kept>();
    kept->folder = duplicate(place.folder.get());
    kept->handoff = place.handoff;
    if (kept->folder) folders.keep(std::move(folder), std::move(kept));
  }
  return place;
}

}  // namespace

EntryKind entryKindBelow(const std::wstring& root, std::wstring_view relative) {
  const auto components = componentsOf(relative);
  if (components && components->empty()) {
    // stat follows links here, unlike the looks below the root, because the root may itself be
    // reached through one.
    struct stat info {};
    return stat(nativePath(root).c_str(), &info) == 0 ? kindOf(info.st_mode) : EntryKind::Missing;
  }
  const Place place = placeOf(root, relative, Walk::Existing);
  return place ? kindAt(place) : EntryKind::Missing;
}

ReadableFile openForReadingBelow(const std::wstring& root, std::wstring_view relative) {
  return readableAt(placeOf(root, relative, Walk::Existing));
}

ReadableFile openForReadingBelow(FolderCache& folders, std::wstring_view relative) {
  return readableAt(placeIn(folders, relative, Walk::Existing));
}

FilePtr createFileBelow(const std::wstring& root, std::wstring_view relative, NewFileMode mode) {
  return createFileAt(placeOf(root, relative, Walk::Creating), mode);
}

FilePtr createFileBelow(FolderCache& folders, std::wstring_view relative, NewFileMode mode) {
  return createFileAt(placeIn(folders, relative, Walk::Creating), mode);
}

FilePtr openForAppendingBelow(const std::wstring& root, std::wstring_view relative) {
  const Place place = placeOf(root, relative, Walk::Existing);
  if (!place) return nullptr;
  // Exclusive creation comes first because it tells a new file, which must be handed over, from an
  // existing one, which keeps its owner. A link also reports EEXIST, and openRegularAt then
  // refuses it.
  UniqueFd fd(openat(place.folder.get(), place.name.c_str(),
                     O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd) {
    handOver(fd.get(), place.handoff);
  } else if (errno == EEXIST) {
    fd = openRegularAt(place, O_RDWR | O_APPEND);
  }
  return fd ? streamOf(std::move(fd), "a+b") : nullptr;
}

FilePtr openForResumingBelow(const std::wstring& root, std::wstring_view relative) {
  return openForResumingAt(placeOf(root, relative, Walk::Existing));
}

FilePtr openForResumingBelow(FolderCache& folders, std::wstring_view relative) {
  return openForResumingAt(placeIn(folders, relative, Walk::Existing));
}

bool replaceFileContentBelow(const std::wstring& root, std::wstring_view relative,
                             std::string_view content) {
  const Place place = placeOf(root, relative, Walk::Existing);
  if (!place) return false;
  const int folder = place.folder.get();
  // Kept in the target's folder so that the final rename stays within one file system.
  const std::string temporary = place.name + nativePath(kReplacementSuffix);
  struct stat replaced {};
  // Without a regular file to copy the mode from, the new file gets 0666 less the umask.
  const bool keepMode = fstatat(folder, place.name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISREG(replaced.st_mode);
  // A leftover from an interrupted run would make the exclusive creation fail.
  unlinkat(folder, temporary.c_str(), 0);
  UniqueFd fd(openat(folder, temporary.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return false;
  handOver(fd.get(), place.handoff);
  // The mode is set explicitly because the umask has already cut the one given at creation. The
  // data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete content.
  bool done = (!keepMode || fchmod(fd.get(), replaced.st_mode & 0777) == 0) &&
              writeAll(fd.get(), content) && fsync(fd.get()) == 0;
  // close stands first so that it runs even after a failure; it can itself report a late write
  // error. release() keeps `fd` from closing the descriptor again.
  done = close(fd.release()) == 0 && done;
  done = done && renameat(folder, temporary.c_str(), folder, place.name.c_str()) == 0;
  if (!done) {
    // unlinkat may overwrite the error the caller is to see.
    const int error = errno;
    unlinkat(folder, temporary.c_str(), 0);
    errno = error;
    return false;
  }
  // The rename is durable only once the folder's own entries are.
  const UniqueFd listing(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The folder is reopened through "." because fsync refuses the O_PATH descriptor the walk left.
  return listing && fsync(listing.get()) == 0;
}

// Nothing is flushed here; flushFileSystemOf does that for a whole series of files at once.
bool replaceBelow(const std::wstring& root, std::wstring_view from, std::wstring_view to) {
  return replaceAt(placeOf(root, from, Walk::Existing), placeOf(root, to, Walk::Existing));
}

// Either lookup may evict the folder the other one found; both stay usable because each Place
// holds a duplicate.
bool replaceBelow(FolderCache& folders, std::wstring_view from, std::wstring_view to) {
  return replaceAt(placeIn(folders, from, Walk::Existing), placeIn(folders, to, Walk::Existing));
}

bool removeFileBelow(const std::wstring& root, std::wstring_view relative) {
  return unlinkBelow(root, relative, 0);
}

bool removeFileBelow(FolderCache& folders, std::wstring_view relative) {
  return unlinkAt(placeIn(folders, relative, Walk::Existing), 0);
}

bool removeEmptyDirectoryBelow(const std::wstring& root, std::wstring_view relative) {
  return unlinkBelow(root, relative, AT_REMOVEDIR);
}

bool makeExecutableBelow(const std::wstring& root, std::wstring_view relative) {
  const Place place = placeOf(root, relative, Walk::Existing);
  if (!place) return false;
  // Opened for reading since fchmod, too, refuses an O_PATH descriptor; a file the process can't
  // read is therefore not changed.
  const UniqueFd fd = openRegularAt(place, O_RDONLY);
  struct stat info {};
  if (!fd || fstat(fd.get(), &info) != 0) return false;
  if (info.st_nlink != 1) {
    errno = EMLINK;
    return false;
  }
  const mode_t mode = info.st_mode & 0777;
  // Each read bit, moved two places right, becomes the run bit of the same class: 0640 gives 0440
  // >> 2 = 0110 and so 0750, with others still shut out.
  return fchmod(fd.get(), mode | ((mode & 0444) >> 2)) == 0;
}

// syncfs writes out the whole file system behind the descriptor, not just the root's files, and it
// needs a descriptor opened for real rather than with O_PATH.
bool flushFileSystemOf(const std::wstring& root) {
  const UniqueFd folder(open(nativePath(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return folder && syncfs(folder.get()) == 0;
}

}  // namespace solvane::platform
