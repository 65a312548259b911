#pragma once

// Strict reader for nested INI text: [a] opens a depth-1 section, [[b]] a
// depth-2 section inside the last depth-1 section, and so on. Names, keys and
// values are bytes compared byte for byte. Any rule violation raises IniError.

#include <cstddef>
#include <istream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace solvane {

struct IniSection {
  std::map<std::string, std::string> values;
  std::map<std::string, IniSection> children;
  // Keys and child sections in the order their lines appeared; they point into
  // the maps above, whose nodes never move.
  std::vector<const std::string*> valueOrder;
  std::vector<IniSection*> childOrder;
  IniSection* parent = nullptr;
  std::size_t depth = 0;
};

// The top-level section; its values are the key lines before the first header.
// Sections point at their parents, so a document stays where it was built.
struct IniDocument {
  IniDocument() = default;
  IniDocument(const IniDocument&) = delete;
  IniDocument& operator=(const IniDocument&) = delete;

  IniSection root;
};

// "<rule> on line #<n>".
class IniError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SectionHeader {
  std::size_t depth = 0;
  std::string name;
};

class IniReader {
 public:
  // Reads the whole stream. Throws IniError on the first violation.
  explicit IniReader(std::istream& input);
  IniReader(const IniReader&) = delete;
  IniReader& operator=(const IniReader&) = delete;

  IniDocument root;

 private:
  void readLine(const std::string& line);
  void readHeader(const std::string& line);
  void readKeyLine(const std::string& line);
  [[noreturn]] void fail(const char* rule) const;

  IniSection* current_ = &root.root;
  std::size_t lineNumber_ = 0;
};

// Cuts from the first '#' if there is one, else from the first ';'.
std::string stripComment(const std::string& text);
SectionHeader parseSectionHeader(const std::string& line);

// The value of `key` among the top-level values; empty if absent.
std::string topLevelValue(const IniDocument& document, const std::string& key);

}  // namespace solvane
