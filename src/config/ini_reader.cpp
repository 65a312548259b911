/*
 * Builds the section tree in one pass over the lines. A header moves current_ to the section it
 * opens and later key lines are stored there, so line order decides where a value lands. The first
 * broken rule throws out of the constructor, so no half-filled document reaches a caller.
 */
#include "config/ini_reader.h"

#include "core/ascii.h"

namespace solvane {

// A '#' wins even over an earlier ';': "a;b#c" becomes "a;b".
std::string stripComment(const std::string& text) {
  std::size_t cut = text.find('#');
  if (cut == std::string::npos) cut = text.find(';');
  return cut == std::string::npos ? text : text.substr(0, cut);
}

SectionHeader parseSectionHeader(const std::string& line) {
  SectionHeader header;
  while (header.depth < line.size() && line[header.depth] == '[') ++header.depth;
  // Without this test "[[a", 3 characters for 2 brackets, would make the unsigned length below
  // wrap.
  if (line.size() < 2 * header.depth) {
    header.name = line.substr(header.depth);
  } else {
    header.name = line.substr(header.depth, line.size() - 2 * header.depth);
  }
  return header;
}

IniReader::IniReader(std::istream& input) {
  std::string line;
  while (std::getline(input, line)) readLine(line);
}

void IniReader::readLine(const std::string& rawLine) {
  // Counted before the returns, so skipped lines still count in error messages.
  ++lineNumber_;
  if (!rawLine.empty() && (rawLine.front() == '#' || rawLine.front() == ';')) return;
  const std::string line(trimmedOf(rawLine, kAnyBlanks));
  if (line.empty()) return;
  if (line.front() == '[') {
    readHeader(line);
  } else {
    readKeyLine(line);
  }
}

void IniReader::readHeader(const std::string& line) {
  const SectionHeader header = parseSectionHeader(line);
  if (header.depth > current_->depth + 1) fail("section with wrong depth");
  IniSection* parent = current_;
  if (header.depth != current_->depth + 1) {
    // A sibling or an ancestor's sibling: walk up from the current section.
    parent = current_->parent;
    // From depth 3, "[[x]]" starts at the depth-2 parent and climbs once to depth 1. Header depth
    // is at least 1, so the walk ends at the root at the latest.
    for (std::size_t level = header.depth; level < current_->depth; ++level)
      parent = parent->parent;
  }
  auto [it, inserted] = parent->children.try_emplace(header.name);
  IniSection& section = it->second;
  if (!inserted && section.depth != 0) fail("duplicate section name on the same level");
  section.depth = header.depth;
  section.parent = parent;
  parent->childOrder.push_back(&section);
  current_ = &section;
}

void IniReader::readKeyLine(const std::string& line) {
  // The first '=' splits the line: "a=b=c" gives key "a" and value "b=c".
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) fail("no '=' found");
  std::string value;
  if (equals + 1 < line.size())
    value = stripComment(std::string(trimmedOf(line.substr(equals + 1), kAnyBlanks)));
  std::string key = std::string(trimmedOf(line.substr(0, equals), kAnyBlanks));
  auto [it, inserted] = current_->values.try_emplace(std::move(key), std::move(value));
  if (!inserted) fail("duplicated key found");
  current_->valueOrder.push_back(&it->first);
}

void IniReader::fail(const char* rule) const {
  throw IniError(std::string(rule) + " on line #" + std::to_string(lineNumber_));
}

std::string topLevelValue(const IniDocument& document, const std::string& key) {
  const auto it = document.root.values.find(key);
  // A key stored with an empty value gives the same result as a missing key.
  return it == document.root.values.end() ? std::string() : it->second;
}

}  // namespace solvane
