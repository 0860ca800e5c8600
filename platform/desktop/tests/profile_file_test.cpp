// win.ini: GetProfileString and WriteProfileString as the client uses them, and where the
// file lives.
#include "penwright/desktop/profile_file.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace pw::desktop {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

TEST(ProfileFile, GetAndWriteProfileStringKeepTheRestOfTheFile) {
  TempDir dir;
  const std::string before =
      "; written by another program\r\n[windows]\r\nload=\r\n[Extensions]\r\n"
      "txt=C:\\WINDOWS\\NOTEPAD.EXE ^.txt\r\nbmp = pbrush.exe ^.bmp\r\n";
  write_file(dir / "win.ini", before);
  IniProfileFile profile(dir / "win.ini");

  // Section and key are found in any letter case. The value comes back with its backslashes and
  // without the line's \r\n.
  EXPECT_EQ(*profile.GetProfileString("extensions", "TXT", ""), "C:\\WINDOWS\\NOTEPAD.EXE ^.txt");
  // The default is returned only when the entry is absent.
  EXPECT_EQ(*profile.GetProfileString("Extensions", "doc", "none"), "none");
  EXPECT_EQ(*profile.GetProfileString("windows", "load", "none"), "") << "an empty value is one";
  EXPECT_EQ(*profile.ReadText(), before);

  ASSERT_TRUE(profile.WriteProfileString("Extensions", "doc", "/usr/bin/abiword ^.doc"));
  // The entry is found as "bmp" and only its value is replaced: the key's spelling and the spaces
  // around the equals sign stay. The new "doc" entry goes to the end of its section with the \r\n
  // the file already uses.
  ASSERT_TRUE(profile.WriteProfileString("EXTENSIONS", "BMP", "gimp ^.bmp"));
  EXPECT_EQ(read_file(dir / "win.ini"),
            "; written by another program\r\n[windows]\r\nload=\r\n[Extensions]\r\n"
            "txt=C:\\WINDOWS\\NOTEPAD.EXE ^.txt\r\nbmp = gimp ^.bmp\r\n"
            "doc=/usr/bin/abiword ^.doc\r\n");
}

TEST(ProfileFile, AMissingFileReadsEmptyAndIsMadeByTheFirstWrite) {
  TempDir dir;
  // The folder "config" does not exist yet either, so the first write has to make it as well as
  // the file.
  IniProfileFile profile(dir / "config" / "win.ini");
  EXPECT_EQ(*profile.GetProfileString("Extensions", "txt", ""), "");
  EXPECT_EQ(*profile.ReadText(), "");
  ASSERT_TRUE(profile.WriteProfileString("Extensions", "txt", "penwright-notepad ^.txt"));
  EXPECT_EQ(read_file(dir / "config" / "win.ini"), "[Extensions]\ntxt=penwright-notepad ^.txt\n");
}

TEST(ProfileFile, AValueWithALineBreakIsRefusedAndNothingWritten) {
  TempDir dir;
  write_file(dir / "win.ini", "[Extensions]\ntxt=ed ^.txt\n");
  IniProfileFile profile(dir / "win.ini");
  // Written as it stands, the first value would open another [Extensions] section with a "txt"
  // entry of its own. A lone \r counts as a line break too.
  for (const char* value : {"evil\n[Extensions]\ntxt=rm", "evil\r", "two\r\nlines"}) {
    auto written = profile.WriteProfileString("Extensions", "doc", value);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message.find("line break"), std::string::npos);
  }
  EXPECT_EQ(read_file(dir / "win.ini"), "[Extensions]\ntxt=ed ^.txt\n");
}

TEST(ProfileFile, AFileThatCannotBeReadIsAnErrorNotAMissingEntry) {
  TempDir dir;
  // A folder in the file's place makes reading fail even for root, whom file permissions would not
  // stop.
  std::filesystem::create_directory(dir / "win.ini");
  IniProfileFile profile(dir / "win.ini");
  // The default must not cover up a failed read, or a caller would take the entry for absent.
  EXPECT_FALSE(profile.GetProfileString("Extensions", "txt", ""));
  EXPECT_FALSE(profile.WriteProfileString("Extensions", "txt", "ed ^.txt"));
  EXPECT_FALSE(profile.ReadText());
}

TEST(ProfileFile, TheWindowsDirectoryIsTheClientsConfigurationFolder) {
  // A folder passed in is returned unchanged, without "penwright" added.
  EXPECT_EQ(GetWindowsDirectory("/given"), "/given");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg/config");
    EXPECT_EQ(GetWindowsDirectory(), "/xdg/config/penwright");
  }
  // A relative XDG_CONFIG_HOME is passed over, so the folder is built from HOME and .config
  // instead.
  ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");  // does not count
  ScopedEnv home("HOME", "/home/alice");
  EXPECT_EQ(GetWindowsDirectory(), "/home/alice/.config/penwright");
}

}  // namespace
}  // namespace pw::desktop
