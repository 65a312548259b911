#include <windows.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/resource_ids.h"
#include "platform/resources.h"
#include "platform/text_conversion.h"

namespace solvane::platform {

namespace {

constexpr int kTitleUnits = 127;  // a 128-unit buffer with its terminating zero

// The string resource `id` in the thread's UI language, straight from the
// program's resource section (not terminated); empty if there is none.
std::wstring_view stringResource(std::int32_t id) {
  const wchar_t* text = nullptr;
  // A zero buffer length asks for a pointer into the resource itself.
  const int length = LoadStringW(GetModuleHandleW(nullptr), static_cast<UINT>(id),
                                 reinterpret_cast<wchar_t*>(&text), 0);
  if (length <= 0 || !text) return {};
  return {text, static_cast<std::size_t>(length)};
}

// String resources are UTF-16 in the program; their UTF-8 form is made once
// and kept for the rest of the process, as the other kinds' bytes are.
std::optional<std::string_view> utf8StringResource(std::int32_t id) {
  static std::mutex mutex;
  static std::map<std::int32_t, std::string> converted;
  const std::lock_guard lock(mutex);
  if (const auto found = converted.find(id); found != converted.end()) return found->second;
  const std::wstring_view text = stringResource(id);
  if (text.empty()) return std::nullopt;
  return converted.emplace(id, toUtf8(text)).first->second;
}

const wchar_t* resourceType(ResourceKind kind) {
  switch (kind) {
    case ResourceKind::Png:
      return L"PNG";
    case ResourceKind::RcData:
      return MAKEINTRESOURCEW(10);  // RT_RCDATA
    case ResourceKind::Icon:
      return MAKEINTRESOURCEW(14);  // RT_GROUP_ICON
    case ResourceKind::String:
      break;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string_view> findResource(ResourceKind kind, std::int32_t id) {
  if (kind == ResourceKind::String) return utf8StringResource(id);
  const wchar_t* type = resourceType(kind);
  if (!type) return std::nullopt;
  const HMODULE program = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(id), type);
  if (!found) return std::nullopt;
  HGLOBAL loaded = LoadResource(program, found);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) return std::nullopt;
  // Part of the mapped program image: valid until the process ends.
  return std::string_view(static_cast<const char*>(bytes), SizeofResource(program, found));
}

std::wstring windowTitle() {
  wchar_t buffer[kTitleUnits + 1] = {};
  const int length =
      LoadStringW(GetModuleHandleW(nullptr), kResourceTitle, buffer, kTitleUnits + 1);
  return std::wstring(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace solvane::platform
