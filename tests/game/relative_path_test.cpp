/*
 * Checks the rules for relative paths, purely on strings and without touching the disk.
 * isPortableName judges a single name, isContainedRelativePath applies that to each component and
 * also refuses paths that leave their folder, and isInstallablePath further refuses the launcher's
 * own files. Each test runs a table of inputs with the expected answer, so a new rule usually
 * needs only a new row, with a near miss beside it.
 */
#include "game/relative_path.h"

#include <gtest/gtest.h>

namespace solvane {
namespace {

TEST(ContainedRelativePath, AcceptsOnlyPathsThatStayInsideTheirFolder) {
  struct Case {
    std::string path;
    bool contained;
  };
  // Both separators count on every platform. Two dots are refused as a whole component, even where
  // the path would climb back only part of the way, but "..hidden" is an ordinary name. "c:x" has
  // no separator yet still names a drive. The string with a zero byte is given its length, because
  // otherwise it would end at the zero and be tested as plain "a".
  const Case cases[] = {
      {"Solvane.exe", true},
      {"data/maps/a b.pak", true},
      {"data\\maps\\x.dat", true},
      {"Tr\xc3\xa1i/\xe6\x97\xa5.pak", true},
      {"data/..hidden", true},
      {"./data/./a.pak", true},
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

// Names that Windows cannot create, or creates under another name, would
// install somewhere else than the list says (or fail on every update).
TEST(ContainedRelativePath, RefusesNamesWindowsCannotHoldInAnyComponent) {
  struct Case {
    std::string name;
    bool portable;
  };
  // Device names are reserved in any letter case and with any extension, also with a blank before
  // the dot, as in "nul .txt". COM and LPT are reserved only with a single digit after them,
  // superscript digits included, hence COM10 and COMx pass. The literal before "ber.pak" is split
  // because b and e are hex digits and would otherwise be read as part of the escape.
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
    // Here the name stands as a folder in the middle of a path, and next as the last component
    // after a backslash; a check of the final name alone would miss the first.
    EXPECT_EQ(isContainedRelativePath("data/" + c.name + "/x.pak"), c.portable) << c.name;
    EXPECT_EQ(isContainedRelativePath("data\\" + c.name), c.portable) << c.name;
  }
}

TEST(InstallablePath, LeavesTheLaunchersOwnFilesAtTheTopOfTheGameFolderAlone) {
  struct Case {
    std::string path;
    bool installable;
  };
  // The first component that is not "." decides, compared without regard to letter case because
  // Windows would open the same file. The same names deeper down, or as part of a longer name,
  // belong to the game and stay installable.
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
  };
  for (const Case& c : cases) EXPECT_EQ(isInstallablePath(c.path), c.installable) << c.path;
}

}  // namespace
}  // namespace solvane
