// The nested INI reader on arbitrary bytes: a document or IniError, nothing
// else; a document it returns must hang together.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "config/ini_reader.h"
#include "core/ascii.h"

namespace {

using solvane::IniSection;

// Parent links, depths and the order lists agree with the maps, and no name
// or value keeps a line break or an outer blank.
void checkSection(const IniSection& section, std::size_t& sections) {
  ++sections;
  if (section.valueOrder.size() != section.values.size() ||
      section.childOrder.size() != section.children.size()) {
    std::abort();
  }
  for (const std::string* key : section.valueOrder) {
    const auto it = section.values.find(*key);
    if (it == section.values.end() || &it->first != key) std::abort();
  }
  for (const auto& [key, value] : section.values) {
    if (key != solvane::trimmedOf(key, solvane::kAnyBlanks) ||
        key.find('\n') != std::string::npos || value.find('\n') != std::string::npos) {
      std::abort();
    }
  }
  std::set<const IniSection*> children;
  for (const auto& [name, child] : section.children) children.insert(&child);
  for (const IniSection* child : section.childOrder) {
    if (children.erase(child) != 1) std::abort();  // each child listed once
  }
  for (const auto& [name, child] : section.children) {
    if (child.parent != &section || child.depth != section.depth + 1 ||
        name.find('\n') != std::string::npos) {
      std::abort();
    }
    checkSection(child, sections);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream input(text);
  try {
    const solvane::IniReader reader(input);
    const IniSection& root = reader.root.root;
    if (root.parent != nullptr || root.depth != 0) std::abort();
    std::size_t sections = 0;
    checkSection(root, sections);
    // Every header line makes at most one section.
    std::size_t lines = 1;
    for (const char c : text) lines += c == '\n' ? 1 : 0;
    if (sections > lines + 1) std::abort();
    (void)solvane::topLevelValue(reader.root, "game_version");
  } catch (const solvane::IniError&) {
    // The expected outcome for text that breaks a rule.
  }
  return 0;
}
