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
      {"./data/./a.pak", true},
      {"", false},
      {".", false},  // the folder itself
      {"./.", false},
      {".\\./", false},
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

// Names that Windows cannot create, or creates under another name, would
// install somewhere else than the list says (or fail on every update).
TEST(ContainedRelativePath, RefusesNamesWindowsCannotHoldInAnyComponent) {
  struct Case {
    std::string name;
    bool portable;
  };
  const Case cases[] = {
      {"CON", false},
      {"con", false},
      {"aux.txt", false},
      {"NUL.tar.gz", false},
      {"nul .txt", false},
      {"PRN", false},
      {"COM1", false},
      {"com9.log", false},
      {"LPT1", false},
      {"lpt0", false},
      {"COM\xc2\xb9", false},  // superscript one
      {"LPT\xc2\xb3.x", false},
      {"CONIN$", false},  // console input and output, and the old clock device
      {"conout$.txt", false},
      {"CLOCK$", false},
      {"Clock$ .log", false},
      {"LONGFI~1.PAK", false},  // may be another file's short name
      {"a.", false},
      {"a ", false},
      {"...", false},
      {"a:b", false},
      {"stream.pak:hidden", false},
      {"a<b", false},
      {"a>b", false},
      {"a\"b", false},
      {"a|b", false},
      {"a?b", false},
      {"a*b", false},
      // Near misses that Windows holds as ordinary files.
      {"CONSOLE", true},
      {"icon", true},
      {"COM10", true},
      {"LPT", true},
      {"COMx", true},
      {"con_fig.ini", true},
      {"CONIN", true},
      {"CONOUT$x", true},
      {"CLOCK", true},
      {"file~1.backup", true},
      {"xcon.txt", true},
      {".hidden", true},
      {" leading blank", true},
      {"a.b.c", true},
      {"\xc3\xbc"
       "ber.pak",
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isPortableName(c.name), c.portable) << c.name;
    // The shared path check applies it to every component.
    EXPECT_EQ(isContainedRelativePath(c.name), c.portable) << c.name;
    EXPECT_EQ(isContainedRelativePath("data/" + c.name + "/x.pak"), c.portable) << c.name;
    EXPECT_EQ(isContainedRelativePath("data\\" + c.name), c.portable) << c.name;
  }
}

TEST(InstallablePath, LeavesTheLaunchersOwnFilesAtTheTopOfTheGameFolderAlone) {
  struct Case {
    std::string path;
    bool installable;
  };
  const Case cases[] = {
      {"launcher.ini", false},
      {"LAUNCHER.INI", false},
      {"Unins.ini", false},
      {"unins.ini/x", false},  // a folder there would keep the file from being written
      {"launcher.ini\\x", false},
      {"./launcher.ini", false},
      {".\\.\\UNINS.ini", false},
      {"latest_launcher.download", false},
      {"Old_Launcher.BAK", false},
      {"data/launcher.ini", true},
      {"data\\unins.ini", true},
      {"launcher.ini.txt", true},
      {"unins.ini.gz", true},
      {"my launcher.ini", true},
      {"CON", false},  // not contained
      {".", false},
      // The temporary files the state files are rewritten through.
      {"launcher.ini.new", false},
      {"Unins.INI.new", false},
      {"launcher.ini.new/x", false},
      {"launcher.ini.newer", true},
      {"data/launcher.ini.new", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isInstallablePath(c.path), c.installable) << c.path;
}

// On Windows a short name may open another file of the folder: the
// launcher's own (LAUNCH~1.NEW is launcher.ini.new) or another listed one.
// The list is the same for every system, so such names are refused on all.
TEST(InstallablePath, RefusesEveryNameThatLooksLikeAShortName) {
  struct Case {
    std::string path;
    bool installable;
  };
  const Case cases[] = {
      {"LATEST~1.DOW", false},
      {"OLD_LA~1.BAK", false},
      {"LAUNCH~1.NEW", false},
      {"UNINS~1.NEW", false},
      {"data/LONGFI~1.PAK", false},
      {"longfi~1.pak", false},
      {"DATA~12/a.pak", false},
      {"A~1", false},
      {"LO1A2B~9.P", false},
      {"\xc3\x84\xc3\x96~1.PAK", false},  // up to 8 characters, not bytes
      {"./S~123456.D", false},
      {"~1", false},
      // Names no short alias has.
      {"data/Long File Name.pak", true},
      {"file~1.backup", true},     // extension longer than 3
      {"longername~1.pak", true},  // more than 8 before the dot
      {"save~1.tar.gz", true},     // two dots
      {"name~.pak", true},
      {"a~b.pak", true},
      {"x.y~1", true},
      {"~", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isInstallablePath(c.path), c.installable) << c.path;
}

TEST(SameFileKey, OneKeyForEverySpellingWindowsTakesForTheSameFile) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {"data/Big.pak", "DATA/big.PAK", true},
      {"data\\a.pak", "data/a.pak", true},
      {"./data//./a.pak", "data/a.pak", true},
      {"\xc3\x9c.pak", "\xc3\xbc.pak", true},  // U with diaeresis
      {"\xd0\xa4\xd0\xb0\xd0\xb9\xd0\xbb", "\xd1\x84\xd0\x90\xd0\x99\xd0\x9b", true},  // Cyrillic
      {"\xce\xa3.dat", "\xcf\x83.dat", true},  // Greek sigma
      {"\xc4\x80", "\xc4\x81", true},          // Latin Extended-A pair
      {"\xc3\xbf", "\xc5\xb8", true},          // y with diaeresis
      // Different names on Windows as well.
      {"data/big.pak", "data/big.pak.gz", false},
      {"stra\xc3\x9f"
       "e",
       "STRASSE", false},                               // no one-letter upper case
      {"\xf0\x90\x90\xa8", "\xf0\x90\x90\x80", false},  // outside the basic plane
      {"a.pak", "a .pak", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sameFileKey(c.a) == sameFileKey(c.b), c.same) << c.a << " / " << c.b;
  }
  // A path of ASCII bytes alone gets the key it gets beside a non-ASCII
  // letter (which takes the way through wide text): every byte, and the
  // ways separators and dot parts fold.
  const std::string e = "\xc3\xa9";  // upper case: \xc3\x89
  for (int byte = 1; byte < 0x80; ++byte) {
    const std::string ascii = "x" + std::string(1, static_cast<char>(byte)) + "y";
    EXPECT_EQ(sameFileKey(ascii + e), sameFileKey(ascii) + "\xc3\x89") << byte;
  }
  for (const std::string ascii : {"a", "./a//b\\.\\c/", "\\\\a\\", "a/./.b/..c", "A b/c~1.PAK"}) {
    EXPECT_EQ(sameFileKey(ascii + "/" + e), sameFileKey(ascii) + "/\xc3\x89") << ascii;
  }
}

}  // namespace
}  // namespace solvane
