#pragma once

// File-system calls on wide paths. Paths use `\` or `/` as separators; the
// platform turns them into its own form. Every call reports through its
// result only and never throws.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvane::platform {

// The path as this system writes it (its own separators), for comparing with
// paths the system reports.
std::wstring systemPath(std::wstring_view path);
// The path of the existing file or folder with every link, "." and ".."
// resolved, as the system reports the path of a running program's file;
// empty if it cannot be resolved.
std::wstring resolvedPath(const std::wstring& path);

struct FileCloser {
  void operator()(std::FILE* file) const noexcept;
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// fopen semantics ("rb", "wb", "ab", "r", ...). Null on failure, errno kept.
FilePtr openFile(const std::wstring& path, const char* mode);

// Opens the regular file at `path` for appending ("ab"), creating it when
// missing, without following a link (nor, on Windows, a reparse point) at
// the path itself; null for a link, anything but a regular file, and a file
// with further hard links (another of its names may be anywhere).
FilePtr openForAppendingNoLink(const std::wstring& path);

enum class FileKind { Missing, File, Directory, Other };
FileKind fileKind(const std::wstring& path);

enum class CreateDirectoryOutcome { Created, AlreadyExists, AccessDenied, Failed };
// Creates exactly one directory; its parent must exist.
CreateDirectoryOutcome createOneDirectory(const std::wstring& path);

bool removeFile(const std::wstring& path);
// Fails if the target exists, as the launcher's plain rename does.
bool renameFile(const std::wstring& from, const std::wstring& to);
// Atomically puts `from` in place of `to`, replacing an existing file.
bool replaceFile(const std::wstring& from, const std::wstring& to);
// Length in bytes of an open file, in 64 bits on every system (a C `long`
// holds 32 on some); empty if the system does not say.
std::optional<std::uint64_t> openFileSize(std::FILE* file);
// Moves an open file's position to `offset` bytes from its start, in 64 bits
// on every system; false if the system refuses.
bool seekFileTo(std::FILE* file, std::int64_t offset);
// Bytes free for an unprivileged user on the volume holding `path`.
std::optional<std::uint64_t> freeBytesForUser(const std::wstring& path);
// Lets whoever may read the file run it (set after unpacking executables).
// Never follows a link: a link at `path` gives false and keeps every mode.
bool makeExecutable(const std::wstring& path);

// A file as the system knows it, whatever path names it: two paths name the
// same file exactly when their identities are equal.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of the file `path` names, links followed; empty if none.
std::optional<FileIdentity> fileIdentity(const std::wstring& path);
// True if this process may move the existing file `path` to another name in
// its folder and put another file in its place: the folder takes changes
// from this process, and where it lets only owners rename their files, the
// process owns the file or the folder or may act for any owner.
bool canReplaceFile(const std::wstring& path);
// Gives `target` the access rights of `model` (read, write and run for owner,
// group and others; never set-user or set-group rights). Never follows a link
// at `target`: a link there gives false and changes nothing.
bool copyAccessRights(const std::wstring& model, const std::wstring& target);
// Puts the file `replacement` in place of the file `current` and keeps the
// old file under `backup`, which must not exist. Where the system allows it,
// `current` names a file at every moment (the old, then the new); elsewhere
// two renames leave it missing in between. False if nothing was replaced:
// `current` is the old file again and `replacement` stays where it was.
bool replaceKeepingBackup(const std::wstring& current, const std::wstring& replacement,
                          const std::wstring& backup);

}  // namespace solvane::platform
