/*
 * Builds each path form on the one before: separators first, then the absolute path, then the
 * literal prefix, with an empty string passing a failure on.
 */
#include "platform/native_path_win.h"

#include <windows.h>

#include <algorithm>

namespace solvane::platform {

std::wstring nativePath(std::wstring_view path) {
  std::wstring native(path);
  std::replace(native.begin(), native.end(), L'/', L'\\');
  return native;
}

std::wstring fullPath(const std::wstring& path) {
  const std::wstring native = nativePath(path);
  const DWORD size = GetFullPathNameW(native.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(native.c_str(), size, full.data(), nullptr);
  // The sizing call counts the terminating null, this one does not: "C:\a" gives 5, then 4. A
  // length of `size` or more means the path no longer fits.
  if (length == 0 || length >= size) return {};
  full.resize(length);
  return full;
}

std::wstring literalPath(const std::wstring& path) {
  constexpr std::wstring_view kLiteral = L"\\\\?\\";
  const std::wstring native = nativePath(path);
  // Prefixed paths return before GetFullPathNameW could normalise their names.
  if (native.starts_with(kLiteral) || native.starts_with(L"\\\\.\\")) return native;
  std::wstring full = fullPath(native);
  if (full.empty()) return {};
  // "C:\" keeps its separator: "\\?\C:" would name the volume, not its root folder.
  const bool driveRoot = full.size() == 3 && full[1] == L':';
  if (!driveRoot && full.size() > 1 && full.back() == L'\\') full.pop_back();
  // Dropping one leading backslash turns "\\srv\data" into "\\?\UNC\srv\data".
  if (full.starts_with(L"\\\\")) return std::wstring(kLiteral) + L"UNC" + full.substr(1);
  return std::wstring(kLiteral) + full;
}

}  // namespace solvane::platform
