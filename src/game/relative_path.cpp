#include "game/relative_path.h"

#include <string>

#include "core/tokens.h"
#include "platform/text_conversion.h"

namespace solvane {

namespace {

// C0, DEL and C1 controls, NUL included.
bool isControlCharacter(wchar_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

bool isContainedRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  if (path.size() >= 2 && path[1] == ':') return false;
  if (path.find('\0') != std::string_view::npos) return false;
  for (wchar_t c : toWide(path)) {
    if (isControlCharacter(c)) return false;
  }
  for (const std::string& component : splitTokens(path, "/\\")) {
    if (component == "..") return false;
  }
  return true;
}

}  // namespace solvane
