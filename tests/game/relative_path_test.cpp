#include "game/relative_path.h"

#include <gtest/gtest.h>

namespace solvane {
namespace {

TEST(ContainedRelativePath, AcceptsOnlyPathsThatStayInsideTheirFolder) {
  struct Case {
    std::string path;
    bool contained;
  };
  const Case cases[] = {
      {"Solvane.exe", true},
      {"data/maps/a b.pak", true},
      {"data\\maps\\x.dat", true},
      {"Tr\xc3\xa1i/\xe6\x97\xa5.pak", true},
      {"data/..hidden", true},
      {"", false},
      {"/etc/passwd", false},
      {"\\windows\\x", false},
      {"C:\\x", false},
      {"c:x", false},
      {"..", false},
      {"../x", false},
      {"data/../../x", false},
      {"data\\..\\x", false},
      {"a\tb", false},
      {"a\rb", false},
      {std::string("a\0b", 3), false},
      {"a\x7f", false},
      {"a\xc2\x85"
       "b",
       false},  // C1 control (NEL)
  };
  for (const auto& c : cases) EXPECT_EQ(isContainedRelativePath(c.path), c.contained) << c.path;
}

}  // namespace
}  // namespace solvane
