#include "platform/resources.h"

#include "platform/resource_ids.h"
#include "platform/text_conversion.h"

// The table is linked in only by programs that carry resources; everything
// else (most tests) sees no table and finds nothing.
extern "C" {
extern const solvane::platform::EmbeddedResource solvane_embedded_resources[] __attribute__((weak));
extern const std::int32_t solvane_embedded_resource_count __attribute__((weak));
}

namespace solvane::platform {

std::optional<std::string_view> findResource(ResourceKind kind, std::int32_t id) {
  if (&solvane_embedded_resource_count == nullptr || solvane_embedded_resources == nullptr) {
    return std::nullopt;
  }
  for (std::int32_t i = 0; i < solvane_embedded_resource_count; ++i) {
    const EmbeddedResource& entry = solvane_embedded_resources[i];
    if (entry.kind == static_cast<std::int32_t>(kind) && entry.id == id) {
      return std::string_view(reinterpret_cast<const char*>(entry.begin),
                              static_cast<std::size_t>(entry.end - entry.begin));
    }
  }
  return std::nullopt;
}

std::wstring windowTitle() {
  constexpr std::size_t kTitleUnits = 127;  // a 128-unit buffer with its terminating zero
  const auto bytes = findResource(ResourceKind::String, kResourceTitle);
  if (!bytes) return {};
  std::wstring title = toWide(*bytes);
  if (title.size() > kTitleUnits) title.resize(kTitleUnits);
  return title;
}

}  // namespace solvane::platform
