#pragma once

// Resources carried inside the launcher executable, looked up by kind and
// numeric id. Callable from any thread; the bytes live as long as the process.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace solvane::platform {

enum class ResourceKind : std::int32_t { Png = 1, RcData = 2, String = 3, Icon = 4 };

// The resource's bytes (a string resource as UTF-8); empty optional when the
// program carries no resource of that kind and id.
std::optional<std::string_view> findResource(ResourceKind kind, std::int32_t id);

// The window title (string kResourceTitle), at most 127 units; empty when the program
// carries none.
std::wstring windowTitle();

// One row of the table the build embeds into the executable.
struct EmbeddedResource {
  std::int32_t kind;
  std::int32_t id;
  const unsigned char* begin;
  const unsigned char* end;
};

}  // namespace solvane::platform
