/*
 * Feeds small INI texts to an IniReader and compares the tree it builds, or the message of the
 * IniError it throws, with expected results. Parsing tests go through one helper, which keeps
 * every document it parsed in a static list, so references into a tree stay usable across tests.
 * The remaining checks call the line-level helpers directly, with the same edge cases the
 * whole-document tests meet.
 */
#include "config/ini_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace solvane {
namespace {

// `input` must stay declared before `reader`: members are initialised in that order, and the
// reader is built from the stream.
struct ReadText {
  explicit ReadText(const std::string& text) : input(text), reader(input) {}
  std::istringstream input;
  IniReader reader;
};

const IniDocument& readText(const std::string& text) {
  // Kept alive for the test's duration; documents are small.
  static std::vector<std::unique_ptr<ReadText>> kept;
  // A text that is refused throws out of the constructor here, so nothing is added to the list.
  kept.push_back(std::make_unique<ReadText>(text));
  // Growing the vector moves only the owning pointers, so references handed out earlier stay
  // valid.
  return kept.back()->reader.root;
}

// A text that parses gives "no error", so a violation that slips through shows up as a mismatch.
std::string errorOf(const std::string& text) {
  try {
    readText(text);
  } catch (const IniError& error) {
    return error.what();
  }
  return "no error";
}

std::vector<std::string> orderOf(const IniSection& section) {
  std::vector<std::string> keys;
  for (const std::string* key : section.valueOrder) keys.push_back(*key);
  return keys;
}

TEST(IniReader, RejectsViolationsWithTheirLineNumber) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Blank and comment lines count too: in the first text the bad line is the fourth. A '#' after
  // leading spaces starts no comment, and [[[c]]] under [a] fails because it skips depth 2.
  const Case cases[] = {
      {"a=1\n\n# c\nnot a key\n", "no '=' found on line #4"},
      {"  # indented comment\n", "no '=' found on line #1"},
      {"[a]\nk=1\n[a]\n", "duplicate section name on the same level on line #3"},
      {"[[a]]\n", "section with wrong depth on line #1"},
      {"[a]\n[[[c]]]\n", "section with wrong depth on line #2"},
      {"[a]\nk=1\nk=2\n", "duplicated key found on line #3"},
      {"k=1\r\n\r\n   \r\nk = 2\r\n", "duplicated key found on line #4"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.text), c.error) << c.text;
}

TEST(IniReader, EmptyTextGivesAnEmptyTopLevel) {
  const IniDocument& document = readText("");
  EXPECT_TRUE(document.root.values.empty());
  EXPECT_TRUE(document.root.children.empty());
  EXPECT_EQ(document.root.depth, 0u);
}

TEST(IniReader, ReadsValuesByteForByte) {
  // Padding goes before the comment is cut, so " 5 # five" becomes "5 # five" and then "5 " with
  // its space kept.
  const IniDocument& document = readText(
      "plain=value\n"
      "spaced =  padded \t\n"
      "commented = 5 # five\n"
      "semi=a;b#c\n"
      "equals=a=b\n"
      "empty=\n"
      "blank=   \n"
      "=no key\n"
      "Case=upper\n"
      "case=lower\n"
      "crlf=x\r\n"
      "last=no line feed");
  const std::map<std::string, std::string> expected = {
      {"plain", "value"}, {"spaced", "padded"}, {"commented", "5 "}, {"semi", "a;b"},
      {"equals", "a=b"},  {"empty", ""},        {"blank", ""},       {"", "no key"},
      {"Case", "upper"},  {"case", "lower"},    {"crlf", "x"},       {"last", "no line feed"},
  };
  EXPECT_EQ(document.root.values, expected);
  // The map compares contents sorted by key, where "" would come first; file order shows only in
  // valueOrder.
  EXPECT_EQ(orderOf(document.root).front(), "plain");
  EXPECT_EQ(orderOf(document.root).back(), "last");
}

TEST(IniReader, BuildsTheSectionTree) {
  const IniDocument& document = readText(
      "top=1\n"
      "[a]\n"
      "k=a\n"
      "[[x]]\n"
      "k=ax\n"
      "[[[deep]]]\n"
      "[b]\n"
      "[[x]]\n"
      "k=bx\n"
      "[[[c]]]\n"
      "[d]\n"
      "k=d\n"
      "[[b c]]\n"
      "[a]]\n"
      "[[ab]\n"
      "[]\n");
  const IniSection& root = document.root;
  EXPECT_EQ(root.values.at("top"), "1");
  EXPECT_EQ(root.children.at("a").values.at("k"), "a");
  EXPECT_EQ(root.children.at("a").children.at("x").values.at("k"), "ax");
  EXPECT_EQ(root.children.at("a").children.at("x").children.at("deep").depth, 3u);
  EXPECT_EQ(root.children.at("b").children.at("x").values.at("k"), "bx");
  // [d] after a depth-3 section closes three levels at once.
  const IniSection& d = root.children.at("d");
  EXPECT_EQ(d.depth, 1u);
  EXPECT_EQ(d.parent, &root);
  EXPECT_EQ(d.values.at("k"), "d");
  EXPECT_EQ(d.children.at("b c").depth, 2u);
  // Bracket counting is from the start only: the ends are cut blindly.
  EXPECT_TRUE(root.children.contains("a]"));
  EXPECT_EQ(root.children.at("a]").children.at("a").depth, 2u);
  EXPECT_TRUE(root.children.contains(""));
  std::vector<std::string> order;
  // childOrder holds only pointers, so each name is found by matching the section's address among
  // the children.
  for (const IniSection* child : root.childOrder) {
    for (const auto& [name, section] : root.children) {
      if (&section == child) order.push_back(name);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "d", "a]", ""}));
}

TEST(IniReader, HelpersFollowTheirRules) {
  EXPECT_EQ(stripComment("a;b#c"), "a;b");
  EXPECT_EQ(stripComment("a;b"), "a");
  EXPECT_EQ(stripComment("a "), "a ");
  struct Case {
    std::string line;
    std::size_t depth;
    std::string name;
  };
  // "[[ab]" has two opening brackets, so two characters go from each end and "a" is left; "[[["
  // has too few to cut and gives an empty name.
  const Case headers[] = {
      {"[a]", 1, "a"},   {"[[b c]]", 2, "b c"}, {"[a]]", 1, "a]"},
      {"[[ab]", 2, "a"}, {"[]", 1, ""},         {"[[[", 3, ""},
  };
  for (const auto& c : headers) {
    const SectionHeader header = parseSectionHeader(c.line);
    EXPECT_EQ(header.depth, c.depth) << c.line;
    EXPECT_EQ(header.name, c.name) << c.line;
  }
}

// A key inside [s] is not found from the top level, so it reads as empty just as an absent one
// does.
TEST(IniReader, TopLevelLookupReadsAbsentKeysAsEmpty) {
  const IniDocument& document = readText("version=5\n[s]\nother=1\n");
  EXPECT_EQ(topLevelValue(document, "version"), "5");
  EXPECT_EQ(topLevelValue(document, "other"), "");
}

}  // namespace
}  // namespace solvane
