// Resources come from the program's own resource section: this test program
// carries one of each kind (test_resources.rc).

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/resources.h"
#include "platform/text_conversion.h"

namespace solvane::platform {
namespace {

std::string dataFile(const char* name) {
  std::ifstream in(std::string(SOLVANE_TEST_DATA) + "/" + name, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

constexpr const char* kTitle =
    "Solvane Tr\xc3\xb2 ch\xc6\xa1i \xe2\x80\x94 a window title longer than the 127 units a title "
    "may have, so that the cut shows where it falls: 0123456789 abcdefghij";

TEST(WindowsResources, FindsEachKindByItsNumber) {
  const auto png = findResource(ResourceKind::Png, 201);
  ASSERT_TRUE(png);
  EXPECT_EQ(*png, dataFile("pixel.png"));
  const auto font = findResource(ResourceKind::RcData, 216);
  ASSERT_TRUE(font);
  EXPECT_EQ(*font, std::string_view("font bytes\0", 11));
  const auto icon = findResource(ResourceKind::Icon, 301);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->size(), 6u + 14u) << "a group of one icon";
  EXPECT_EQ(findResource(ResourceKind::String, 102), "Tr\xc3\xb2 ch\xc6\xa1i");
  EXPECT_EQ(findResource(ResourceKind::String, 101), kTitle);
  // The same bytes every time, for the whole process.
  EXPECT_EQ(findResource(ResourceKind::String, 101)->data(),
            findResource(ResourceKind::String, 101)->data());

  EXPECT_FALSE(findResource(ResourceKind::Png, 202));
  EXPECT_FALSE(findResource(ResourceKind::RcData, 201)) << "the kind is part of the name";
  EXPECT_FALSE(findResource(ResourceKind::String, 103));
  EXPECT_FALSE(findResource(static_cast<ResourceKind>(99), 201));
}

TEST(WindowsResources, TheWindowTitleIsString101CutTo127Units) {
  const std::wstring whole = toWide(kTitle);
  ASSERT_GT(whole.size(), 127u);
  EXPECT_EQ(windowTitle(), whole.substr(0, 127));
}

}  // namespace
}  // namespace solvane::platform
