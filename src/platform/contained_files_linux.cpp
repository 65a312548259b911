#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/contained_files.h"
#include "platform/held_root_linux.h"
#include "platform/native_path_linux.h"
#include "platform/text_conversion.h"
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

FilePtr streamOf(UniqueFd fd, const char* mode) {
  if (!fd) return nullptr;  // errno still says why the open failed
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

UniqueFd openOrMakeFolder(int parent, const std::string& name) {
  if (UniqueFd folder = openFolderAt(parent, name)) return folder;
  removeLinkAt(parent, name);
  // Another thread may make the same folder at the same time: then it is there.
  if (mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return {};
  return openFolderAt(parent, name);
}

// Where root/relative lies: the real folder that holds it and the last name.
// `folder` is `owned`, or a folder cache's handle that the place borrows.
struct Place {
  UniqueFd owned;
  int folder = -1;
  std::string name;
  explicit operator bool() const { return folder >= 0; }
};

// Whether a missing folder on the way ends the walk or is made.
enum class Walk { Existing, Creating };

// Plain dup would lose the close-on-exec flag and let child processes inherit the folder.
UniqueFd duplicate(int fd) { return UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// A new descriptor of the held root; none (errno set) for a root not held.
UniqueFd rootFolder(const HeldRoot& root) {
  if (!root.held()) {
    errno = root.refusalError() != 0 ? root.refusalError() : ENOENT;
    return {};
  }
  return duplicate(root.native().fd.get());
}

Place placeOf(const HeldRoot& root, std::wstring_view relative, Walk walk) {
  Place place;
  const auto components = componentsOf(relative);
  if (!components || components->empty()) {
    errno = EINVAL;
    return place;
  }
  UniqueFd folder = rootFolder(root);
  for (std::size_t i = 0; folder && i + 1 < components->size(); ++i) {
    const std::string& name = (*components)[i];
    folder = walk == Walk::Creating ? openOrMakeFolder(folder.get(), name)
                                    : openFolderAt(folder.get(), name);
  }
  place.owned = std::move(folder);
  place.folder = place.owned.get();
  place.name = components->back();
  return place;
}

// Why the folder just opened (facts `info`, `mountRoot`) does not lead to
// the root, the folder above having `above`; empty when it does. Only the
// user may own the root; a folder above it may also be root's.
std::string refusalOf(const struct stat& info, const struct stat& above, bool mountRoot,
                      bool isRoot) {
  if (!S_ISDIR(info.st_mode)) return "not a folder";
  if (mountRoot || info.st_dev != above.st_dev) return "a mount point";
  const uid_t user = geteuid();
  if (info.st_uid == user || (!isRoot && info.st_uid == 0)) return {};
  return "owned by user " + std::to_string(info.st_uid) + ", not by user " + std::to_string(user);
}

bool isMountRoot(int fd) {
  struct statx facts {};
  return statx(fd, "", AT_EMPTY_PATH, STATX_TYPE, &facts) == 0 &&
         (facts.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (facts.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// The real folder `name` in `parent`, made when missing and `create` is set;
// `why` and errno say otherwise.
UniqueFd openFolderOnTheWay(int parent, const std::string& name, bool create, std::string& why) {
  struct stat entry {};
  if (fstatat(parent, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT || !create) {
      why = errno == ENOENT ? "missing" : "cannot be looked at";
      return {};
    }
    if (mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
      why = "cannot be created";
      return {};
    }
  } else if (!S_ISDIR(entry.st_mode)) {
    why = S_ISLNK(entry.st_mode) ? "a symbolic link, not a folder" : "not a folder";
    errno = 0;
    return {};
  }
  UniqueFd folder(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) why = errno == ELOOP ? "a symbolic link, not a folder" : "cannot be opened";
  return folder;
}

}  // namespace

HeldRoot::HeldRoot() = default;
HeldRoot::~HeldRoot() = default;
HeldRoot::HeldRoot(HeldRoot&& other) noexcept = default;
HeldRoot& HeldRoot::operator=(HeldRoot&& other) noexcept = default;

HeldRoot HeldRoot::hold(const std::wstring& base, std::wstring_view below, bool create) {
  HeldRoot root;
  root.path_ = below.empty() ? base : base + L"/" + std::wstring(below);
  std::wstring reached = base;
  const auto refuse = [&](std::string why, int error) {
    root.refusal_ = std::move(why);
    root.refusedPath_ = reached;
    root.refusalError_ = error;
    return std::move(root);
  };
  // The base itself is trusted, however its own path is reached.
  UniqueFd folder(open(nativePath(base).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return refuse("cannot be opened", errno);
  const auto components = componentsOf(below);
  if (!components || components->empty()) return refuse("names no folder below it", EINVAL);
  struct stat above {};
  if (fstat(folder.get(), &above) != 0) return refuse("cannot be looked at", errno);
  for (std::size_t i = 0; i < components->size(); ++i) {
    const std::string& name = (*components)[i];
    reached += L"/" + toWide(name);
    std::string why;
    UniqueFd next = openFolderOnTheWay(folder.get(), name, create, why);
    if (!next) return refuse(why, errno);
    struct stat info {};
    if (fstat(next.get(), &info) != 0) return refuse("cannot be looked at", errno);
    why = refusalOf(info, above, isMountRoot(next.get()), i + 1 == components->size());
    if (!why.empty()) return refuse(why, 0);
    folder = std::move(next);
    above = info;
  }
  root.native_ = std::make_unique<Native>();
  root.native_->fd = std::move(folder);
  return root;
}

namespace {

EntryKind kindAt(const Place& place) {
  struct stat info {};
  if (fstatat(place.folder, place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return EntryKind::Missing;
  }
  return kindOf(info.st_mode);
}

// Opens an existing regular file; non-blocking, so that a pipe put in its
// place after a look cannot stall the open.
UniqueFd openRegularAt(const Place& place, int flags) {
  UniqueFd fd(
      openat(place.folder, place.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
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

bool unlinkAt(const Place& place, int flags) {
  return place && unlinkat(place.folder, place.name.c_str(), flags) == 0;
}

bool unlinkBelow(const HeldRoot& root, std::wstring_view relative, int flags) {
  return unlinkAt(placeOf(root, relative, Walk::Existing), flags);
}

mode_t permissionsOf(NewFileMode mode) { return mode == NewFileMode::Executable ? 0777 : 0666; }

FilePtr createFileAt(const Place& place, NewFileMode mode) {
  if (!place) return nullptr;
  const mode_t permissions = permissionsOf(mode);
  const auto create = [&] {
    return UniqueFd(openat(place.folder, place.name.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions));
  };
  UniqueFd fd = create();
  if (!fd && errno == EEXIST) {
    // A leftover or a link goes; a folder stays, and the second try fails.
    unlinkat(place.folder, place.name.c_str(), 0);
    fd = create();
  }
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

bool replaceAt(const Place& source, const Place& target) {
  return source && target &&
         renameat(source.folder, source.name.c_str(), target.folder, target.name.c_str()) == 0;
}

}  // namespace

struct FolderCache::Kept {
  UniqueFd folder;
};

FolderCache::FolderCache(const HeldRoot& root) : root_(root) {}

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

// Whether a folder that placeIn had to walk to goes into the cache. Keeping
// one may let the oldest go, whose handle an earlier place may still borrow.
enum class Keep { New, None };

// placeOf, starting at a kept folder when there is one, whose handle the
// place borrows until the cache keeps another folder; the folder a walk
// reaches is kept unless told otherwise.
Place placeIn(FolderCache& folders, std::wstring_view relative, Walk walk, Keep keep = Keep::New) {
  const auto components = componentsOf(relative);
  if (!components || components->empty()) {
    errno = EINVAL;
    return {};
  }
  std::string folder;
  for (std::size_t i = 0; i + 1 < components->size(); ++i) folder += (*components)[i] + "/";
  if (const FolderCache::Kept* kept = folders.find(folder)) {
    Place place;
    place.folder = kept->folder.get();
    place.name = components->back();
    return place;
  }
  Place place = placeOf(folders.heldRoot(), relative, walk);
  if (place && keep == Keep::New) {
    auto kept = std::make_unique<FolderCache::Kept>();
    kept->folder = std::move(place.owned);
    place.folder = kept->folder.get();
    folders.keep(std::move(folder), std::move(kept));
  }
  return place;
}

}  // namespace

EntryKind entryKindBelow(const HeldRoot& root, std::wstring_view relative) {
  const auto components = componentsOf(relative);
  if (components && components->empty()) {
    return root.held() ? EntryKind::Directory : EntryKind::Missing;
  }
  const Place place = placeOf(root, relative, Walk::Existing);
  return place ? kindAt(place) : EntryKind::Missing;
}

ReadableFile openForReadingBelow(const HeldRoot& root, std::wstring_view relative) {
  return readableAt(placeOf(root, relative, Walk::Existing));
}

ReadableFile openForReadingBelow(FolderCache& folders, std::wstring_view relative) {
  return readableAt(placeIn(folders, relative, Walk::Existing));
}

FilePtr createFileBelow(const HeldRoot& root, std::wstring_view relative, NewFileMode mode) {
  return createFileAt(placeOf(root, relative, Walk::Creating), mode);
}

FilePtr createFileBelow(FolderCache& folders, std::wstring_view relative, NewFileMode mode) {
  return createFileAt(placeIn(folders, relative, Walk::Creating), mode);
}

FilePtr openForAppendingBelow(const HeldRoot& root, std::wstring_view relative) {
  const Place place = placeOf(root, relative, Walk::Existing);
  if (!place) return nullptr;
  UniqueFd fd(openat(place.folder, place.name.c_str(),
                     O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd && errno == EEXIST) {
    fd = openRegularAt(place, O_RDWR | O_APPEND);
  }
  return fd ? streamOf(std::move(fd), "a+b") : nullptr;
}

FilePtr openForResumingBelow(const HeldRoot& root, std::wstring_view relative) {
  return openForResumingAt(placeOf(root, relative, Walk::Existing));
}

FilePtr openForResumingBelow(FolderCache& folders, std::wstring_view relative) {
  return openForResumingAt(placeIn(folders, relative, Walk::Existing));
}

bool replaceFileContentBelow(const HeldRoot& root, std::wstring_view relative,
                             std::string_view content) {
  const Place place = placeOf(root, relative, Walk::Existing);
  if (!place) return false;
  const int folder = place.folder;
  const std::string temporary = place.name + nativePath(kReplacementSuffix);
  struct stat replaced {};
  const bool keepMode = fstatat(folder, place.name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISREG(replaced.st_mode);
  unlinkat(folder, temporary.c_str(), 0);
  UniqueFd fd(openat(folder, temporary.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return false;
  bool done = (!keepMode || fchmod(fd.get(), replaced.st_mode & 0777) == 0) &&
              writeAll(fd.get(), content) && fsync(fd.get()) == 0;
  done = close(fd.release()) == 0 && done;
  done = done && renameat(folder, temporary.c_str(), folder, place.name.c_str()) == 0;
  if (!done) {
    const int error = errno;
    unlinkat(folder, temporary.c_str(), 0);
    errno = error;
    return false;
  }
  // The rename is durable only once the folder's own entries are.
  const UniqueFd listing(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return listing && fsync(listing.get()) == 0;
}

bool replaceBelow(const HeldRoot& root, std::wstring_view from, std::wstring_view to) {
  return replaceAt(placeOf(root, from, Walk::Existing), placeOf(root, to, Walk::Existing));
}

bool replaceBelow(FolderCache& folders, std::wstring_view from, std::wstring_view to) {
  const Place target = placeIn(folders, to, Walk::Existing);
  // Found in the cache when both lie in one folder; otherwise walked to
  // without keeping it, so the target's borrowed handle stays.
  const Place source = placeIn(folders, from, Walk::Existing, Keep::None);
  return replaceAt(source, target);
}

bool removeFileBelow(const HeldRoot& root, std::wstring_view relative) {
  return unlinkBelow(root, relative, 0);
}

bool removeFileBelow(FolderCache& folders, std::wstring_view relative) {
  return unlinkAt(placeIn(folders, relative, Walk::Existing), 0);
}

namespace {

// Set once this process met a file system without unnamed files, or a link
// of one that the system refused: every later replacement is named at once.
std::atomic<bool> unnamedUnusable{false};
// Set once linkat refused AT_EMPTY_PATH, which needs CAP_DAC_READ_SEARCH on
// most kernels: an ordinary user links the descriptor's /proc entry, which
// names the open file itself, not a path anyone could re-point.
std::atomic<bool> emptyPathRefused{false};

bool linkUnnamedAt(int fd, const Place& place) {
  if (!emptyPathRefused.load(std::memory_order_relaxed)) {
    if (linkat(fd, "", place.folder, place.name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM) return false;
    emptyPathRefused = true;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), place.folder, place.name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// The unnamed file's content and mode into a new file at `place`, in place of
// whatever file or link stood there.
bool copyUnnamedTo(int from, const Place& place) {
  struct stat info {};
  if (fstat(from, &info) != 0) return false;
  const auto create = [&] {
    return UniqueFd(openat(place.folder, place.name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  };
  UniqueFd to = create();
  if (!to && errno == EEXIST && unlinkat(place.folder, place.name.c_str(), 0) == 0) to = create();
  if (!to || fchmod(to.get(), info.st_mode & 07777) != 0) return false;
  char buffer[65536];
  for (off_t offset = 0;;) {
    const ssize_t got = pread(from, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    if (!writeAll(to.get(), std::string_view(buffer, static_cast<std::size_t>(got)))) return false;
    offset += got;
  }
  return close(to.release()) == 0;
}

// Gives the unnamed replacement its pending name, a leftover there removed.
bool namePending(FolderCache& folders, Replacement& replacement) {
  const Place pending = placeIn(folders, replacement.pending, Walk::Existing);
  if (!pending) return false;
  const int fd = fileno(replacement.file.get());
  unlinkat(pending.folder, pending.name.c_str(), 0);
  bool named = !unnamedUnusable.load(std::memory_order_relaxed) && linkUnnamedAt(fd, pending);
  if (!named) {
    unnamedUnusable = true;
    named = copyUnnamedTo(fd, pending);
  }
  replacement.unnamed = !named;
  return named;
}

// Closes the replacement's stream; on failure errno says why.
bool closeStream(Replacement& replacement) { return std::fclose(replacement.file.release()) == 0; }

}  // namespace

Replacement createReplacementBelow(FolderCache& folders, std::wstring_view relative,
                                   std::wstring_view pendingSuffix, NewFileMode mode) {
  Replacement replacement;
  replacement.target = relative;
  replacement.pending = replacement.target + std::wstring(pendingSuffix);
  const Place place = placeIn(folders, relative, Walk::Creating);
  if (!place) return replacement;
  if (!unnamedUnusable.load(std::memory_order_relaxed)) {
    UniqueFd fd(openat(place.folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, permissionsOf(mode)));
    // A kernel or file system without unnamed files; any other refusal is
    // left for the named file to meet and report.
    if (!fd && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) unnamedUnusable = true;
    replacement.file = streamOf(std::move(fd), "w+b");
    replacement.unnamed = replacement.file != nullptr;
    if (replacement.file) return replacement;
  }
  replacement.file = createFileAt(placeIn(folders, replacement.pending, Walk::Existing), mode);
  return replacement;
}

Placement placeReplacementBelow(FolderCache& folders, Replacement& replacement) {
  if (replacement.unnamed) {
    if (std::fflush(replacement.file.get()) != 0) return Placement::WriteFailed;
    const Place target = placeIn(folders, replacement.target, Walk::Existing);
    if (!target) return Placement::PlaceFailed;
    // A name of its own where nothing stands yet; what stands there (EEXIST)
    // is replaced by a rename from the pending name.
    if (!unnamedUnusable.load(std::memory_order_relaxed) &&
        linkUnnamedAt(fileno(replacement.file.get()), target)) {
      replacement.unnamed = false;
      if (closeStream(replacement)) return Placement::Placed;
      const int error = errno;
      unlinkat(target.folder, target.name.c_str(), 0);
      errno = error;
      return Placement::WriteFailed;
    }
    if (errno != EEXIST) unnamedUnusable = true;
    if (!namePending(folders, replacement)) return Placement::WriteFailed;
  }
  if (!closeStream(replacement)) return Placement::WriteFailed;
  return replaceBelow(folders, replacement.pending, replacement.target) ? Placement::Placed
                                                                        : Placement::PlaceFailed;
}

void discardReplacement(FolderCache& folders, Replacement& replacement) {
  const int error = errno;
  replacement.file.reset();
  if (!replacement.unnamed) removeFileBelow(folders, replacement.pending);
  errno = error;
}

bool removeEmptyDirectoryBelow(const HeldRoot& root, std::wstring_view relative) {
  return unlinkBelow(root, relative, AT_REMOVEDIR);
}

bool makeExecutableBelow(const HeldRoot& root, std::wstring_view relative) {
  const Place place = placeOf(root, relative, Walk::Existing);
  if (!place) return false;
  const UniqueFd fd = openRegularAt(place, O_RDONLY);
  struct stat info {};
  if (!fd || fstat(fd.get(), &info) != 0) return false;
  if (info.st_nlink != 1) {
    errno = EMLINK;
    return false;
  }
  const mode_t mode = info.st_mode & 0777;
  return fchmod(fd.get(), mode | ((mode & 0444) >> 2)) == 0;
}

struct FolderListings::Listing {
  std::string folder;  // relative, each component followed by "/"
  enum State { Missing, Read, Unread } state = Missing;
  // The folder: its files are opened from it (Read), or it is asked name by
  // name (Unread).
  UniqueFd opened;
  std::unordered_map<std::string, EntryKind> names;
};

namespace {

EntryKind kindOfEntry(DIR* folder, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG:
      return EntryKind::File;
    case DT_DIR:
      return EntryKind::Directory;
    case DT_LNK:
      return EntryKind::Link;
    case DT_UNKNOWN: {
      struct stat info {};
      if (fstatat(dirfd(folder), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return EntryKind::Missing;
      }
      return kindOf(info.st_mode);
    }
    default:
      return EntryKind::Other;
  }
}

// Reads the names of the folder that holds root/relative into `listing`.
void readListing(FolderCache& folders, std::wstring_view relative,
                 FolderListings::Listing& listing) {
  Place place = placeIn(folders, relative, Walk::Existing);
  if (!place) return;  // Missing: no real folder there
  UniqueFd readable(openat(place.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  UniqueFd kept = readable ? duplicate(readable.get()) : UniqueFd();
  DIR* folder = kept ? fdopendir(readable.get()) : nullptr;
  if (!folder) {
    listing.state = FolderListings::Listing::Unread;
    listing.opened = place.owned ? std::move(place.owned) : duplicate(place.folder);
    return;
  }
  readable.release();  // the stream owns it now
  listing.state = FolderListings::Listing::Read;
  listing.opened = std::move(kept);
  while (const dirent* entry = readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    listing.names.emplace(name, kindOfEntry(folder, *entry));
  }
  closedir(folder);
}

// What stands at `place` after an open of it as a regular file failed with
// `error`: the open refuses a link (O_NOFOLLOW) and finds nothing for a
// missing name; anything else is a file that cannot be opened.
EntryKind kindAfterFailedOpen(int error) {
  switch (error) {
    case ELOOP:
      return EntryKind::Link;
    case ENOENT:
    case ENOTDIR:
      return EntryKind::Missing;
    default:
      return EntryKind::File;
  }
}

// Splits a relative UTF-8 path into its folder, as FolderCache keys it (each
// component followed by "/"), and its last name, as componentsOf and folderOf
// would; false for a path with a ".." component or none. A path of more than
// plain ASCII takes the way through UTF-16 that a wide path takes (invalid
// bytes become the replacement character), so both name the same entry.
bool splitListedPath(std::string_view relative, std::string& folder, std::string& name) {
  std::string converted;
  if (std::any_of(relative.begin(), relative.end(),
                  [](char c) { return c == '\0' || static_cast<unsigned char>(c) >= 0x80; })) {
    converted = nativePath(toWide(relative));
    relative = converted;
  }
  folder.clear();
  name.clear();
  bool named = false;
  for (std::size_t start = 0; start <= relative.size();) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view component = relative.substr(start, end - start);
    start = end + 1;
    if (component == "..") return false;
    if (component.empty() || component == ".") continue;
    if (named) folder.append(name).push_back('/');
    name.assign(component);
    named = true;
  }
  return named;
}

// Opens a listed file to read it; without updating its access time where
// that is allowed, so a check leaves no inode to write back. The first
// refusal (the files are another user's) ends the tries.
UniqueFd openListedFile(int folder, const std::string& name, bool& withoutAccessTime) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  if (withoutAccessTime) {
    UniqueFd fd(openat(folder, name.c_str(), kFlags | O_NOATIME));
    if (fd || errno != EPERM) return fd;
    withoutAccessTime = false;
  }
  return UniqueFd(openat(folder, name.c_str(), kFlags));
}

// openIfLength's answer from a file openForReading opened.
ListedFile listedFileOf(ReadableFile readable, std::uint64_t listed) {
  ListedFile result;
  result.kind = readable.kind;
  if (!readable.file) return result;
  struct stat info {};
  if (fstat(fileno(readable.file.get()), &info) != 0) return result;
  result.opened = true;
  result.length = static_cast<std::uint64_t>(info.st_size);
  if (result.length == listed) result.file = std::move(readable.file);
  return result;
}

}  // namespace

FolderListings::FolderListings(FolderCache& folders) : folders_(folders) {}

FolderListings::~FolderListings() = default;

FolderListings::Listing* FolderListings::keptListing(const std::string& folder) {
  auto found = std::find_if(kept_.begin(), kept_.end(),
                            [&](const auto& listing) { return listing->folder == folder; });
  return found == kept_.end() ? nullptr : found->get();
}

FolderListings::Listing* FolderListings::listingFor(const std::string& folder,
                                                    std::wstring_view relative) {
  if (Listing* kept = keptListing(folder)) return kept;
  auto listing = std::make_unique<Listing>();
  listing->folder = folder;
  readListing(folders_, relative, *listing);
  if (kept_.size() >= kKeptListings) kept_.pop_back();
  kept_.push_front(std::move(listing));
  return kept_.front().get();
}

namespace {

// The folder part of `components` (each followed by "/"), as FolderCache keys it.
std::string folderOf(const std::vector<std::string>& components) {
  std::string folder;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) folder += components[i] + "/";
  return folder;
}

// What the reading of a folder says of `name` in it.
EntryKind kindIn(const FolderListings::Listing& listing, const std::string& name) {
  using Listing = FolderListings::Listing;
  switch (listing.state) {
    case Listing::Missing:
      return EntryKind::Missing;
    case Listing::Unread: {
      Place place;
      place.folder = listing.opened.get();  // borrowed: the listing outlives the look
      place.name = name;
      return place ? kindAt(place) : EntryKind::Missing;
    }
    case Listing::Read:
      break;
  }
  const auto named = listing.names.find(name);
  return named == listing.names.end() ? EntryKind::Missing : named->second;
}

}  // namespace

EntryKind FolderListings::kindBelow(std::wstring_view relative) {
  const auto components = componentsOf(relative);
  if (!components || components->empty()) return entryKindBelow(folders_.heldRoot(), relative);
  return kindIn(*listingFor(folderOf(*components), relative), components->back());
}

EntryKind FolderListings::kindBelow(std::string_view relative) {
  if (!splitListedPath(relative, askedFolder_, askedName_)) return kindBelow(toWide(relative));
  const Listing* listing = keptListing(askedFolder_);
  if (!listing) listing = listingFor(askedFolder_, toWide(relative));
  return kindIn(*listing, askedName_);
}

ListedFile FolderListings::openIfLength(std::string_view relative, std::uint64_t listed,
                                        std::span<unsigned char> buffer) {
  if (!splitListedPath(relative, askedFolder_, askedName_)) {
    return listedFileOf(openForReading(toWide(relative)), listed);
  }
  const Listing* listing = keptListing(askedFolder_);
  if (!listing) listing = listingFor(askedFolder_, toWide(relative));
  if (listing->state != Listing::Read) {
    return listedFileOf(openForReadingBelow(folders_, toWide(relative)), listed);
  }
  ListedFile result;
  const auto named = listing->names.find(askedName_);
  if (named == listing->names.end()) return result;
  result.kind = named->second;
  if (result.kind != EntryKind::File) return result;
  UniqueFd fd = openListedFile(listing->opened.get(), askedName_, withoutAccessTime_);
  if (!fd) {
    result.kind = kindAfterFailedOpen(errno);
    return result;
  }
  // One read settles a small file: exactly the listed bytes, and none past
  // them. No look at the opened file is needed for that: a read at an
  // offset refuses a pipe or a socket put in its place (ESPIPE) and a folder
  // (EISDIR), and device nodes are only root's to make.
  if (listed < buffer.size()) {
    const ssize_t got = pread(fd.get(), buffer.data(), static_cast<std::size_t>(listed) + 1, 0);
    if (got >= 0 && static_cast<std::uint64_t>(got) == listed) {
      result.opened = true;
      result.length = listed;
      result.inBuffer = true;
      return result;
    }
  }
  // Another length, or a read that failed: the file itself says what it is.
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return result;  // a file that cannot be read
  result.kind = kindOf(info.st_mode);
  if (result.kind != EntryKind::File) return result;
  result.length = static_cast<std::uint64_t>(info.st_size);
  result.opened = true;
  if (result.length == listed) {
    result.file = streamOf(std::move(fd), "rb");
    result.opened = result.file != nullptr;
  }
  return result;
}

ReadableFile FolderListings::openForReading(std::wstring_view relative) {
  const auto components = componentsOf(relative);
  if (!components || components->empty()) return openForReadingBelow(folders_, relative);
  const Listing& listing = *listingFor(folderOf(*components), relative);
  if (listing.state != Listing::Read) return openForReadingBelow(folders_, relative);
  const std::string& name = components->back();
  ReadableFile result;
  const auto named = listing.names.find(name);
  if (named == listing.names.end()) return result;
  result.kind = named->second;
  if (result.kind != EntryKind::File) return result;
  UniqueFd fd(
      openat(listing.opened.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    result.kind = kindAfterFailedOpen(errno);
    return result;
  }
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return result;  // a file that cannot be read
  result.kind = kindOf(info.st_mode);
  if (result.kind == EntryKind::File) result.file = streamOf(std::move(fd), "rb");
  return result;
}

bool flushFileSystemOf(const HeldRoot& root) {
  const UniqueFd folder = rootFolder(root);
  return folder && syncfs(folder.get()) == 0;
}

}  // namespace solvane::platform
