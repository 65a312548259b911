// Below the root every folder is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT)
// and checked on its handle before anything below it is touched; a reparse
// point (junction, symbolic link, mount point) never leads on. The folders on
// the way stay open, shared for reading and writing but not for deletion, so
// that nobody can rename or remove them, and with that swap a checked folder
// for a link, while the call works below them.
//
// What root creates for another user on Linux has no counterpart here: files
// and folders inherit the game folder's access rights, so nothing is handed over.

#include <aclapi.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/contained_files.h"
#include "platform/file_handles_win.h"
#include "platform/native_path_win.h"
#include "platform/text_conversion.h"

namespace solvane::platform {

struct HeldRoot::Native {
  // The base and every folder down to the root, open without sharing deletion,
  // so that none of them can be renamed or removed while the root is held.
  std::vector<UniqueHandle> chain;
  std::wstring literal;    // the root's literal path, which the chain keeps in place
  std::wstring finalPath;  // the root's path as the system names the open folder
  FileIdentity identity;
};

namespace {

// Held folders: others may read and write in them, but not rename or remove them.
constexpr DWORD kHoldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
// The error left when an entry is refused for what it is (a link, a folder, a device).
constexpr DWORD kRefused = ERROR_CANT_ACCESS_FILE;

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The non-empty components of `relative`, "." dropped; nothing if one is ".."
// or holds a colon (a drive, or a stream inside a file).
std::optional<std::vector<std::wstring>> componentsOf(std::wstring_view relative) {
  std::vector<std::wstring> components;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = start;
    while (end < relative.size() && !isSeparator(relative[end])) ++end;
    const std::wstring_view component = relative.substr(start, end - start);
    if (component == L".." || component.find(L':') != std::wstring_view::npos) {
      return std::nullopt;
    }
    if (!component.empty() && component != L".") components.emplace_back(component);
    start = end + 1;
  }
  return components;
}

std::wstring joined(const std::wstring& folder, const std::wstring& name) {
  return folder.ends_with(L'\\') ? folder + name : folder + L"\\" + name;
}

EntryKind kindOf(EntryType type) {
  switch (type) {
    case EntryType::File:
      return EntryKind::File;
    case EntryType::Directory:
      return EntryKind::Directory;
    case EntryType::Link:
    case EntryType::FollowedLink:
      return EntryKind::Link;
    case EntryType::Other:
      break;
  }
  return EntryKind::Other;
}

bool isMissingError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The real folder at `path`, held open; never a link.
UniqueHandle holdFolder(const std::wstring& path) {
  UniqueHandle folder = openEntry(path, FILE_READ_ATTRIBUTES, kHoldShare);
  if (!folder) return folder;
  const auto facts = entryFacts(folder.get(), path);
  if (!facts || facts->type != EntryType::Directory) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  return folder;
}

// Removes the file or link at `path` itself; a folder and a link the system
// only follows stay. True if something was removed.
bool removeFileOrLink(const std::wstring& path) {
  const UniqueHandle entry = openEntry(path, DELETE | FILE_READ_ATTRIBUTES);
  if (!entry) return false;
  const auto facts = entryFacts(entry.get(), path);
  if (!facts || (facts->type != EntryType::File && facts->type != EntryType::Link)) {
    SetLastError(kRefused);
    return false;
  }
  return deleteOnClose(entry.get());
}

// Removes a link opened as itself where a folder belongs. A link the system
// only follows (Wine's view of a host symbolic link) stays, and so does the
// error that says why the folder cannot be made: no call on it could remove
// or rename the link without reaching its target (a rename under Wine moves
// the target itself).
void clearLinkForFolder(const std::wstring& path) {
  const UniqueHandle entry = openEntry(path, DELETE | FILE_READ_ATTRIBUTES);
  if (!entry) return;
  const auto facts = entryFacts(entry.get(), path);
  if (facts && facts->type == EntryType::Link) deleteOnClose(entry.get());
}

EntryKind kindAt(const std::wstring& path);

UniqueHandle holdOrMakeFolder(const std::wstring& path) {
  if (UniqueHandle folder = holdFolder(path)) return folder;
  // A link goes, never its target; a file stays, and the creation fails.
  clearLinkForFolder(path);
  if (!CreateDirectoryW(path.c_str(), nullptr)) {
    const DWORD error = GetLastError();
    if (kindAt(path) == EntryKind::Link) {
      SetLastError(kRefused);
      return {};
    }
    // Another thread may make the same folder at the same time: then it is there.
    SetLastError(error);
    if (error != ERROR_ALREADY_EXISTS) return {};
  }
  return holdFolder(path);
}

// The path the system gives the open `entry`, in the "\\?\" form; empty if unknown.
std::wstring finalPathOf(HANDLE entry) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(entry, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length + 1);
  }
}

bool sameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// True if the open `entry`, reached through the literal path `path` below
// the held root, is what that path names inside the root: no junction put on
// the way after the walk checked it has led elsewhere.
bool isInsideRoot(HANDLE entry, const HeldRoot& root, const std::wstring& path) {
  const HeldRoot::Native& held = root.native();
  const std::wstring expected = held.finalPath + path.substr(held.literal.size());
  if (sameName(finalPathOf(entry), expected)) return true;
  SetLastError(kRefused);
  return false;
}

// Where root/relative lies: the real folder that holds it, and the last name.
struct Place {
  std::vector<UniqueHandle> held;  // the root and every folder below it on the way
  std::wstring folder;             // literal path of the last folder
  std::wstring name;
  const HeldRoot* root = nullptr;
  std::wstring path() const { return joined(folder, name); }
  // The file or folder just opened at path() is the one inside the root.
  bool holdsInside(HANDLE entry) const { return isInsideRoot(entry, *root, path()); }
  explicit operator bool() const { return !held.empty(); }
};

enum class Walk { Existing, Creating };

// False, and the new file `created` removed, unless it lies inside the root.
bool keepIfInside(HANDLE created, const Place& place) {
  if (place.holdsInside(created)) return true;
  const DWORD error = GetLastError();
  deleteOnClose(created);
  SetLastError(error);
  return false;
}

// The held root, opened again through its literal path: the same folder, or
// nothing.
UniqueHandle reopenRoot(const HeldRoot& root) {
  if (!root.held()) {
    SetLastError(root.refusalError() != 0 ? static_cast<DWORD>(root.refusalError())
                                          : ERROR_PATH_NOT_FOUND);
    return {};
  }
  const HeldRoot::Native& held = root.native();
  UniqueHandle folder = openEntry(held.literal, FILE_READ_ATTRIBUTES, kHoldShare);
  if (!folder) return folder;
  const auto facts = entryFacts(folder.get(), held.literal);
  if (!facts || facts->type != EntryType::Directory || facts->identity != held.identity) {
    SetLastError(kRefused);
    return {};
  }
  return folder;
}

Place placeOf(const HeldRoot& root, std::wstring_view relative, Walk walk) {
  const auto components = componentsOf(relative);
  if (!components || components->empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return {};
  }
  UniqueHandle handle = reopenRoot(root);
  if (!handle) return {};
  std::wstring folder = root.native().literal;
  std::vector<UniqueHandle> held;
  for (std::size_t i = 0; handle && i + 1 < components->size(); ++i) {
    held.push_back(std::move(handle));
    folder = joined(folder, (*components)[i]);
    handle = walk == Walk::Creating ? holdOrMakeFolder(folder) : holdFolder(folder);
    if (handle && !isInsideRoot(handle.get(), root, folder)) handle.reset();
  }
  if (!handle) return {};
  held.push_back(std::move(handle));
  return {std::move(held), std::move(folder), components->back(), &root};
}

// True if `owner` is this process's user, Administrators or SYSTEM.
bool isTrustedOwner(PSID owner) {
  if (!owner) return false;
  if (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
      IsWellKnownSid(owner, WinLocalSystemSid)) {
    return true;
  }
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  const UniqueHandle ownedToken(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return false;
  return EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid) != 0;
}

// Why the folder open as `entry` does not lead to the root; empty when it does.
std::string refusalOf(HANDLE entry, const std::wstring& path, DWORD volume) {
  const auto facts = entryFacts(entry, path);
  if (!facts) return "cannot be looked at";
  if (facts->type == EntryType::Link || facts->type == EntryType::FollowedLink) {
    return "a link or junction, not a folder";
  }
  if (facts->type != EntryType::Directory) return "not a folder";
  if (facts->identity.device != volume) return "a mount point";
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(entry, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return "its owner cannot be read";
  }
  const bool trusted = isTrustedOwner(owner);
  LocalFree(descriptor);
  return trusted ? std::string() : "owned by another user";
}

UniqueHandle openFolderOnTheWay(const std::wstring& path, bool create, std::string& why) {
  constexpr DWORD kAccess = FILE_READ_ATTRIBUTES | READ_CONTROL;
  UniqueHandle folder = openEntry(path, kAccess, kHoldShare);
  if (!folder && isMissingError(GetLastError()) && create) {
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      why = "cannot be created";
      return {};
    }
    folder = openEntry(path, kAccess, kHoldShare);
  }
  if (!folder) why = isMissingError(GetLastError()) ? "missing" : "cannot be opened";
  return folder;
}

}  // namespace

HeldRoot::HeldRoot() = default;
HeldRoot::~HeldRoot() = default;
HeldRoot::HeldRoot(HeldRoot&& other) noexcept = default;
HeldRoot& HeldRoot::operator=(HeldRoot&& other) noexcept = default;

HeldRoot HeldRoot::hold(const std::wstring& base, std::wstring_view below, bool create) {
  HeldRoot root;
  root.path_ = below.empty() ? base : joined(nativePath(base), nativePath(below));
  std::wstring reached = literalPath(base);
  const auto refuse = [&](std::string why, DWORD error) {
    root.refusal_ = std::move(why);
    root.refusedPath_ = reached;
    root.refusalError_ = static_cast<int>(error);
    return std::move(root);
  };
  if (reached.empty()) return refuse("cannot be made absolute", GetLastError());
  // The base itself is trusted, however its own path is reached.
  UniqueHandle folder =
      ownHandle(CreateFileW(reached.c_str(), FILE_READ_ATTRIBUTES, kHoldShare, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!folder || !GetFileInformationByHandle(folder.get(), &info)) {
    return refuse("cannot be opened", GetLastError());
  }
  const auto components = componentsOf(below);
  if (!components || components->empty()) return refuse("names no folder below it", 0);
  auto native = std::make_unique<Native>();
  for (const std::wstring& name : *components) {
    native->chain.push_back(std::move(folder));
    reached = joined(reached, name);
    std::string why;
    folder = openFolderOnTheWay(reached, create, why);
    if (!folder) return refuse(why, GetLastError());
    why = refusalOf(folder.get(), reached, info.dwVolumeSerialNumber);
    if (!why.empty()) return refuse(why, 0);
  }
  const auto facts = entryFacts(folder.get(), reached);
  native->finalPath = finalPathOf(folder.get());
  if (!facts || native->finalPath.empty()) return refuse("cannot be looked at", GetLastError());
  native->identity = facts->identity;
  native->literal = reached;
  native->chain.push_back(std::move(folder));
  root.native_ = std::move(native);
  return root;
}

namespace {

// What stands at `path`: Missing when nothing does; File when it exists but
// cannot even be looked at (the error kept), so that it counts as present.
EntryKind kindAt(const std::wstring& path) {
  const UniqueHandle entry = openEntry(path, FILE_READ_ATTRIBUTES);
  if (!entry) return isMissingError(GetLastError()) ? EntryKind::Missing : EntryKind::File;
  const auto facts = entryFacts(entry.get(), path);
  return facts ? kindOf(facts->type) : EntryKind::Other;
}

// A handle for writing that is the file at `path` itself: a link opened as
// itself or a followed link is refused.
bool isRegularFile(HANDLE file, const std::wstring& path) {
  const auto facts = entryFacts(file, path);
  if (facts && facts->type == EntryType::File) return true;
  SetLastError(kRefused);
  return false;
}

// A regular file, as isRegularFile, that has no further name: its other
// names may lie outside the root.
bool isSoleNameOfRegularFile(HANDLE file, const std::wstring& path) {
  const auto facts = entryFacts(file, path);
  if (!facts || facts->type != EntryType::File) {
    SetLastError(kRefused);
    return false;
  }
  if (facts->links == 1) return true;
  SetLastError(ERROR_TOO_MANY_LINKS);
  return false;
}

UniqueHandle createNewFile(const std::wstring& path, DWORD access, DWORD share) {
  return ownHandle(CreateFileW(path.c_str(), access, share, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// A new file at `path` in place of whatever file or link stood there; a
// folder stays, and the creation fails. Waits while another program holds
// the old file (its removal is refused, or pending until that handle closes).
UniqueHandle createInPlaceOfLeftover(const std::wstring& path, DWORD access, DWORD share) {
  return retryWhileHeld([&] {
    if (!removeFileOrLink(path) && isHeldByAnotherProgram(GetLastError())) return UniqueHandle();
    return createNewFile(path, access, share);
  });
}

bool writeAll(HANDLE file, std::string_view content) {
  constexpr std::size_t kPiece = 1u << 30;
  while (!content.empty()) {
    const auto size = static_cast<DWORD>(std::min(content.size(), kPiece));
    DWORD written = 0;
    if (!WriteFile(file, content.data(), size, &written, nullptr) || written == 0) return false;
    content.remove_prefix(written);
  }
  return true;
}

// Makes the place of a file ready for a rename over it: a folder refuses it,
// a link there is removed first (a junction cannot be renamed over, and the
// link itself is to go, never its target).
bool clearForFile(const std::wstring& path) {
  const UniqueHandle entry = openEntry(path, DELETE | FILE_READ_ATTRIBUTES);
  if (!entry) return isMissingError(GetLastError());
  const auto facts = entryFacts(entry.get(), path);
  if (!facts) return false;
  switch (facts->type) {
    case EntryType::File:
      return true;
    case EntryType::Link:
      return deleteOnClose(entry.get());
    default:
      SetLastError(kRefused);
      return false;
  }
}

bool moveOver(const std::wstring& from, const std::wstring& to) {
  return retryWhileHeld([&] {
    return clearForFile(to) && MoveFileExW(from.c_str(), to.c_str(),
                                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  });
}

// Writes the file's data to the disk before it takes its final name.
bool flushRegularFile(const std::wstring& path) {
  const UniqueHandle file =
      retryWhileHeld([&] { return openEntry(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES); });
  return file && isRegularFile(file.get(), path) && FlushFileBuffers(file.get());
}

}  // namespace

EntryKind entryKindBelow(const HeldRoot& root, std::wstring_view relative) {
  const auto components = componentsOf(relative);
  if (components && components->empty()) {
    return reopenRoot(root) ? EntryKind::Directory : EntryKind::Missing;
  }
  const Place place = placeOf(root, relative, Walk::Existing);
  return place ? kindAt(place.path()) : EntryKind::Missing;
}

ReadableFile openForReadingBelow(const HeldRoot& root, std::wstring_view relative) {
  ReadableFile result;
  const Place place = placeOf(root, relative, Walk::Existing);
  if (!place) return result;
  const std::wstring path = place.path();
  result.kind = kindAt(path);
  if (result.kind != EntryKind::File) return result;
  // Shared for deletion, so that the launcher may remove a file it still reads.
  UniqueHandle file = retryWhileHeld([&] { return openEntry(path, GENERIC_READ); });
  if (!file) return result;
  if (!place.holdsInside(file.get()) || !isRegularFile(file.get(), path)) {
    // Swapped for something else since the look.
    result.kind = kindAt(path);
    return result;
  }
  result.file = streamOfHandle(std::move(file), _O_RDONLY | _O_BINARY, "rb");
  return result;
}

FilePtr createFileBelow(const HeldRoot& root, std::wstring_view relative, NewFileMode) {
  // Whoever may read a file here may run it: both modes make the same file.
  const Place place = placeOf(root, relative, Walk::Creating);
  if (!place) return nullptr;
  const std::wstring path = place.path();
  UniqueHandle file =
      createInPlaceOfLeftover(path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ);
  if (!file || !keepIfInside(file.get(), place)) return nullptr;
  return streamOfHandle(std::move(file), _O_RDWR | _O_BINARY, "w+b");
}

FilePtr openForAppendingBelow(const HeldRoot& root, std::wstring_view relative) {
  const Place place = placeOf(root, relative, Walk::Existing);
  if (!place) return nullptr;
  const std::wstring path = place.path();
  UniqueHandle file = ownHandle(
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file || !place.holdsInside(file.get()) || !isRegularFile(file.get(), path)) return nullptr;
  return streamOfHandle(std::move(file), _O_RDWR | _O_APPEND | _O_BINARY, "a+b");
}

FilePtr openForResumingBelow(const HeldRoot& root, std::wstring_view relative) {
  const Place place = placeOf(root, relative, Walk::Existing);
  if (!place) return nullptr;
  const std::wstring path = place.path();
  UniqueHandle file = retryWhileHeld(
      [&] { return openEntry(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ); });
  if (!file || !place.holdsInside(file.get()) || !isSoleNameOfRegularFile(file.get(), path)) {
    return nullptr;
  }
  return streamOfHandle(std::move(file), _O_RDWR | _O_APPEND | _O_BINARY, "a+b");
}

bool replaceFileContentBelow(const HeldRoot& root, std::wstring_view relative,
                             std::string_view content) {
  const Place place = placeOf(root, relative, Walk::Existing);
  if (!place) return false;
  const std::wstring target = place.path();
  const std::wstring temporary = target + std::wstring(kReplacementSuffix);
  UniqueHandle file = createInPlaceOfLeftover(temporary, GENERIC_WRITE | DELETE, 0);
  if (!file) return false;
  if (!isInsideRoot(file.get(), root, temporary)) {
    deleteOnClose(file.get());
    return false;
  }
  bool done = writeAll(file.get(), content) && FlushFileBuffers(file.get());
  file.reset();
  done = done && moveOver(temporary, target);
  if (!done) {
    const DWORD error = GetLastError();
    removeFileOrLink(temporary);
    SetLastError(error);
  }
  return done;
}

bool replaceBelow(const HeldRoot& root, std::wstring_view from, std::wstring_view to) {
  const Place source = placeOf(root, from, Walk::Existing);
  const Place target = placeOf(root, to, Walk::Existing);
  // The volume is not flushed as a whole without administrator rights, so
  // each file is made durable before it takes its name.
  return source && target && flushRegularFile(source.path()) &&
         moveOver(source.path(), target.path());
}

bool removeFileBelow(const HeldRoot& root, std::wstring_view relative) {
  const Place place = placeOf(root, relative, Walk::Existing);
  return place && removeFileOrLink(place.path());
}

bool removeEmptyDirectoryBelow(const HeldRoot& root, std::wstring_view relative) {
  const Place place = placeOf(root, relative, Walk::Existing);
  if (!place) return false;
  const std::wstring path = place.path();
  const UniqueHandle entry = openEntry(path, DELETE | FILE_READ_ATTRIBUTES);
  if (!entry) return false;
  const auto facts = entryFacts(entry.get(), path);
  if (!facts || facts->type != EntryType::Directory) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  // Refused with ERROR_DIR_NOT_EMPTY while anything is left inside.
  return deleteOnClose(entry.get());
}

bool makeExecutableBelow(const HeldRoot& root, std::wstring_view relative) {
  // Every file that may be read may be run here; what is left to check is
  // that the name is a plain file of its own.
  const Place place = placeOf(root, relative, Walk::Existing);
  if (!place) return false;
  const std::wstring path = place.path();
  const UniqueHandle entry = openEntry(path, FILE_READ_ATTRIBUTES);
  return entry && isSoleNameOfRegularFile(entry.get(), path);
}

// Nothing is kept here yet: every call walks down from the root and holds
// the folders on its way, as the calls by root do.
struct FolderCache::Kept {};

FolderCache::FolderCache(const HeldRoot& root) : root_(root) {}

FolderCache::~FolderCache() = default;

FolderCache::Kept* FolderCache::find(const std::string&) { return nullptr; }

void FolderCache::keep(std::string, std::unique_ptr<Kept>) {}

ReadableFile openForReadingBelow(FolderCache& folders, std::wstring_view relative) {
  return openForReadingBelow(folders.heldRoot(), relative);
}

FilePtr createFileBelow(FolderCache& folders, std::wstring_view relative, NewFileMode mode) {
  return createFileBelow(folders.heldRoot(), relative, mode);
}

FilePtr openForResumingBelow(FolderCache& folders, std::wstring_view relative) {
  return openForResumingBelow(folders.heldRoot(), relative);
}

bool replaceBelow(FolderCache& folders, std::wstring_view from, std::wstring_view to) {
  return replaceBelow(folders.heldRoot(), from, to);
}

bool removeFileBelow(FolderCache& folders, std::wstring_view relative) {
  return removeFileBelow(folders.heldRoot(), relative);
}

// No unnamed files here: the content always waits at the pending name.
Replacement createReplacementBelow(FolderCache& folders, std::wstring_view relative,
                                   std::wstring_view pendingSuffix, NewFileMode mode) {
  Replacement replacement;
  replacement.target = relative;
  replacement.pending = replacement.target + std::wstring(pendingSuffix);
  replacement.file = createFileBelow(folders, replacement.pending, mode);
  return replacement;
}

Placement placeReplacementBelow(FolderCache& folders, Replacement& replacement) {
  if (std::fclose(replacement.file.release()) != 0) return Placement::WriteFailed;
  return replaceBelow(folders, replacement.pending, replacement.target) ? Placement::Placed
                                                                        : Placement::PlaceFailed;
}

void discardReplacement(FolderCache& folders, Replacement& replacement) {
  replacement.file.reset();
  removeFileBelow(folders, replacement.pending);
}

// Nothing is read ahead here: each question walks down from the root, as
// entryKindBelow does.
struct FolderListings::Listing {};

FolderListings::FolderListings(FolderCache& folders) : folders_(folders) {}

FolderListings::~FolderListings() = default;

EntryKind FolderListings::kindBelow(std::wstring_view relative) {
  return entryKindBelow(folders_.heldRoot(), relative);
}

ReadableFile FolderListings::openForReading(std::wstring_view relative) {
  return openForReadingBelow(folders_, relative);
}

EntryKind FolderListings::kindBelow(std::string_view relative) {
  return kindBelow(toWide(relative));
}

// The file as openForReading opens it, its length compared; it is read on
// from the stream whatever its size.
ListedFile FolderListings::openIfLength(std::string_view relative, std::uint64_t listed,
                                        std::span<unsigned char>) {
  ReadableFile readable = openForReading(toWide(relative));
  ListedFile result;
  result.kind = readable.kind;
  if (!readable.file) return result;
  const std::optional<std::uint64_t> length = openFileSize(readable.file.get());
  if (!length) return result;
  result.opened = true;
  result.length = *length;
  if (result.length == listed) result.file = std::move(readable.file);
  return result;
}

bool flushFileSystemOf(const HeldRoot& root) {
  if (!root.held()) return false;
  const std::wstring& folder = root.native().literal;
  wchar_t mountPoint[MAX_PATH] = {};
  wchar_t volume[MAX_PATH] = {};
  if (GetVolumePathNameW(folder.c_str(), mountPoint, MAX_PATH) &&
      GetVolumeNameForVolumeMountPointW(mountPoint, volume, MAX_PATH)) {
    std::wstring device(volume);
    if (device.ends_with(L'\\')) device.pop_back();  // the volume, not its root folder
    // Needs administrator rights, which the launcher normally runs with.
    const UniqueHandle whole =
        ownHandle(CreateFileW(device.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr));
    if (whole && FlushFileBuffers(whole.get())) return true;
  }
  // Without them: every file replaceBelow and replaceFileContentBelow put in
  // place was flushed before its rename; the root's own entries go now.
  const UniqueHandle rootFolder =
      ownHandle(CreateFileW(folder.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return rootFolder && isInsideRoot(rootFolder.get(), root, folder) &&
         FlushFileBuffers(rootFolder.get());
}

}  // namespace solvane::platform
