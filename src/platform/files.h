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

enum class FileKind { Missing, File, Directory, Other };
FileKind fileKind(const std::wstring& path);

enum class CreateDirectoryOutcome { Created, AlreadyExists, AccessDenied, Failed };
// Creates exactly one directory; its parent must exist.
CreateDirectoryOutcome createOneDirectory(const std::wstring& path);

bool removeFile(const std::wstring& path);
// Removes an empty directory; false if it is not empty or cannot be removed.
bool removeEmptyDirectory(const std::wstring& path);
// Fails if the target exists, as the launcher's plain rename does.
bool renameFile(const std::wstring& from, const std::wstring& to);
// Atomically puts `from` in place of `to`, replacing an existing file.
bool replaceFile(const std::wstring& from, const std::wstring& to);
// Size in bytes; empty if the path is not a readable file.
std::optional<std::uint64_t> fileSize(const std::wstring& path);
// Bytes free for an unprivileged user on the volume holding `path`.
std::optional<std::uint64_t> freeBytesForUser(const std::wstring& path);
// Lets whoever may read the file run it (set after unpacking executables).
// Never follows a link: a link at `path` gives false and keeps every mode.
bool makeExecutable(const std::wstring& path);

}  // namespace solvane::platform
