/*
 * Checks how DOS paths are mapped to host files: resolving, finding by wildcard, creating and
 * deleting. Each fixture test gets a new tree on the real file system, filled with names that
 * differ only in case and with links that stay inside the drive, leave it, dangle or loop. The
 * tests look at both the returned value or error kind and the tree afterwards, so a refused call
 * is also shown to have changed nothing outside. The wildcard rules are tested apart, on plain
 * strings.
 */
#include "drives/drives.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace pw::host {
namespace {

namespace fs = std::filesystem;
using Kind = DriveError::Kind;

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Drive C and drive D are folders of a fresh temporary tree; "outside" sits beside them and
// is what the links that leave drive C point at.
class DrivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "drives-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so pattern holds the real folder
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    c_ = base_ / "C";
    // The drive folders do not exist yet; the lines below make them.
    drives_ = Drives({{'C', c_}, {'D', base_ / "D"}});
    fs::create_directories(c_ / "Docs");
    fs::create_directories(c_ / "Case");
    // A folder whose name matches *.TXT, so a search that went by name alone would list it.
    fs::create_directories(c_ / "Find" / "sub.txt");
    fs::create_directories(base_ / "D" / "Data");
    fs::create_directories(outside());
    write_file(outside() / "secret.txt", "secret");
    write_file(c_ / "Docs" / "Memo.txt", "memo!");
    // Three names that are equal when case is ignored, to show which one a given spelling picks.
    for (const char* name : {"ABC", "Abc", "abc"}) write_file(c_ / "Case" / name, "");
    for (const char* name : {"AbC", "ABD.TXT", "AC.txt", "aXc.doc", "readme", "Zeta.TXT",
                             ".hidden.txt", "sub.txt/inner.txt"}) {
      write_file(c_ / "Find" / name, "");
    }
    // Five bytes, as is Memo.txt, while the other files here are empty; the size checks rely on
    // it.
    write_file(c_ / "Find" / "abc.txt", "hello");
    fs::create_symlink("../Docs/Memo.txt", c_ / "Find" / "inlink.txt");
    // A relative target counts from the link's own folder: up from Find to C, up to the tree, then
    // into outside.
    fs::create_symlink("../../outside/secret.txt", c_ / "Find" / "outlink.txt");
    fs::create_directory_symlink("Docs", c_ / "link");
    // Points inside the drive at a file that is never made.
    fs::create_symlink("Docs/Later.txt", c_ / "later");
    fs::create_directory_symlink("../outside", c_ / "Out");
    // The same folder as Out, but through an absolute target.
    fs::create_directory_symlink(outside(), c_ / "Abs");
    fs::create_symlink("../outside/secret.txt", c_ / "peek.txt");
    // The target is missing, so creating through this link would make a file outside the drive.
    fs::create_symlink("../outside/new.txt", c_ / "dangle");
    fs::create_symlink("../outside/nodir", c_ / "ddir");
    // A link to itself, which can never be resolved.
    fs::create_symlink("loop", c_ / "loop");
  }

  // remove_all deletes links themselves and does not follow them.
  void TearDown() override { fs::remove_all(base_); }

  fs::path outside() const { return base_ / "outside"; }

  fs::path base_;
  fs::path c_;
  // Starts with no drives; SetUp puts the real ones in once the temporary folder is known.
  Drives drives_{std::map<char, fs::path>{}};
};

TEST_F(DrivesTest, ResolvesComponentsIgnoringCase) {
  struct Case {
    std::string dos;
    fs::path expected;  // below the temporary tree
  };
  // Either slash, repeated slashes and "." are accepted, and a path without a drive or a leading
  // slash counts from the root of C. A component that exists takes its stored spelling, a missing
  // one stays as typed: docs\NEW\memo.TXT gives Docs/NEW/memo.TXT. An exact spelling wins, so Abc
  // gives Abc, while aBC has no exact match and gives ABC, the first in byte order.
  const std::vector<Case> cases = {
      {"C:\\DOCS\\MEMO.TXT", "C/Docs/Memo.txt"},
      {"c:/docs/memo.txt", "C/Docs/Memo.txt"},
      {"C:\\Docs/memo.TXT", "C/Docs/Memo.txt"},
      {"C:\\\\docs//\\memo.txt\\", "C/Docs/Memo.txt"},
      {"C:\\.\\docs\\.\\memo.txt", "C/Docs/Memo.txt"},
      {"\\docs\\memo.txt", "C/Docs/Memo.txt"},
      {"docs\\memo.txt", "C/Docs/Memo.txt"},
      {"C:docs\\memo.txt", "C/Docs/Memo.txt"},
      {"d:\\DATA\\New File.txt", "D/Data/New File.txt"},
      {"C:\\docs\\NEW\\memo.TXT", "C/Docs/NEW/memo.TXT"},
      {"C:\\A long name.with.dots", "C/A long name.with.dots"},
      {"C:\\Case\\Abc", "C/Case/Abc"},
      {"C:\\Case\\aBC", "C/Case/ABC"},
      {"C:\\LINK\\MEMO.TXT", "C/link/Memo.txt"},
      {"C:\\Later", "C/later"},
      {"C:", "C"},
      {"C:\\", "C"},
  };
  for (const Case& c : cases) {
    auto resolved = drives_.resolve(c.dos);
    ASSERT_TRUE(resolved) << c.dos << ": " << resolved.error().message;
    // Links stay in the result: LINK\MEMO.TXT gives C/link/Memo.txt, not C/Docs/Memo.txt.
    EXPECT_EQ(*resolved, base_ / c.expected) << c.dos;
  }
}

TEST_F(DrivesTest, RefusesPathsThatLeaveTheDriveOrAreMalformed) {
  struct Case {
    std::string dos;
    Kind kind;
  };
  // ".." is refused even where the path would end inside the drive, as in Docs\..\Docs\Memo.txt.
  // Links that lead out are refused whether or not the target exists. The case with a NUL gives
  // its length, 6, because a string built from the bare literal would end before the NUL.
  const std::vector<Case> cases = {
      {"C:\\..\\outside\\secret.txt", Kind::outside_drive},
      {"C:\\Docs\\..\\Docs\\Memo.txt", Kind::outside_drive},
      {"C:\\Docs\\..", Kind::outside_drive},
      {"..", Kind::outside_drive},
      {"C:..", Kind::outside_drive},
      {"C:\\OUT\\secret.txt", Kind::outside_drive},
      {"C:\\out\\new.txt", Kind::outside_drive},
      {"C:\\Out", Kind::outside_drive},
      {"C:\\PEEK.TXT", Kind::outside_drive},
      {"C:\\abs\\secret.txt", Kind::outside_drive},
      {"C:\\dangle", Kind::outside_drive},
      {"C:\\ddir\\x.txt", Kind::outside_drive},
      {"C:\\Find\\outlink.txt", Kind::outside_drive},
      {"E:\\x", Kind::no_such_drive},
      {"e:x", Kind::no_such_drive},
      {"", Kind::bad_path},
      {"C:\\a\tb", Kind::bad_path},
      {std::string("C:\\a\0b", 6), Kind::bad_path},
      {"C:\\a\x7f", Kind::bad_path},
      {"C:\\a:b", Kind::bad_path},
      {"CC:\\x", Kind::bad_path},
  };
  for (const Case& c : cases) {
    auto resolved = drives_.resolve(c.dos);
    ASSERT_FALSE(resolved) << c.dos << " resolved to " << resolved->string();
    EXPECT_EQ(resolved.error().kind, c.kind) << c.dos << ": " << resolved.error().message;
    EXPECT_FALSE(resolved.error().message.empty());
  }
}

TEST_F(DrivesTest, LinkLoopIsAnError) {
  // Only the failure is checked, not its kind.
  EXPECT_FALSE(drives_.resolve("C:\\loop\\x"));
}

TEST(WildcardMatch, FollowsDosRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // "*.*" also matches names without a dot, and a final ".*" may match nothing, so "A?C.*" takes
  // "AbC". It does not take "ac.txt": "?" uses up the "c" and "C" then meets the dot. In
  // "aXXbYYbc" the second star has to take "YYb", so the matcher must be able to go past the first
  // "b" it finds. "a*b" fails on "aXbc" because the last "c" is left over.
  const Case cases[] = {
      {"*.*", "readme", true},
      {"*.*", "a.b.c", true},
      {"*.*", "", true},
      {"*.TXT", "memo.txt", true},
      {"*.TXT", "memo.txt2", false},
      {"*.TXT", "txt", false},
      {"A?C.*", "abc.doc", true},
      {"A?C.*", "AbC", true},
      {"A?C.*", "ac.txt", false},
      {"a*b*c", "aXXbYYbc", true},
      {"a*b", "aXbc", false},
      {"**", "x", true},
      {"?", "", false},
      {"", "", true},
      {"", "a", false},
      {"MEMO.TXT", "memo.txt", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
  }
}

// Keeps the order of the result, so comparing the names also checks the sorting.
std::vector<std::string> names(const std::vector<FoundFile>& files) {
  std::vector<std::string> result;
  for (const FoundFile& f : files) result.push_back(f.name);
  return result;
}

TEST_F(DrivesTest, FindListsOrdinaryFilesSortedIgnoringCase) {
  using Names = std::vector<std::string>;
  // In byte order ABD.TXT would come before AbC and Zeta.TXT before aXc.doc; ignoring case, the
  // order is the one expected below.
  auto all = drives_.find("c:/find/*.*");
  ASSERT_TRUE(all) << all.error().message;
  // Not listed: the folder sub.txt, .hidden.txt, and outlink.txt, which leads off the drive.
  EXPECT_EQ(names(*all), (Names{"AbC", "abc.txt", "ABD.TXT", "AC.txt", "aXc.doc", "inlink.txt",
                                "readme", "Zeta.TXT"}));
  for (const FoundFile& f : *all) {
    // For inlink.txt the size is that of the file it points to, the five bytes of "memo!".
    if (f.name == "abc.txt" || f.name == "inlink.txt") {
      EXPECT_EQ(f.size, 5u) << f.name;
    } else {
      EXPECT_EQ(f.size, 0u) << f.name;
    }
  }

  auto txt = drives_.find("C:\\Find\\*.TXT");
  ASSERT_TRUE(txt);
  EXPECT_EQ(names(*txt), (Names{"abc.txt", "ABD.TXT", "AC.txt", "inlink.txt", "Zeta.TXT"}));

  // No slash after the drive letter, and the folder in another case; AC.txt drops out because "?"
  // needs one character between A and C.
  auto one = drives_.find("C:FIND\\A?C.*");
  ASSERT_TRUE(one);
  EXPECT_EQ(names(*one), (Names{"AbC", "abc.txt", "aXc.doc"}));
}

TEST_F(DrivesTest, FindInAMissingFolderIsEmpty) {
  // A missing folder, a file used as a folder, an empty pattern and a pattern nothing matches all
  // give an empty list, not an error.
  for (const char* pattern : {"C:\\Nope\\*.*", "C:\\Docs\\Memo.txt\\*", "C:\\Docs\\", "*.zip"}) {
    auto found = drives_.find(pattern);
    ASSERT_TRUE(found) << pattern << ": " << found.error().message;
    EXPECT_TRUE(found->empty()) << pattern;
  }
}

TEST_F(DrivesTest, FindOutsideTheDriveIsRefused) {
  // The folder part is held to the same rules as a resolved path, and ".." is refused even in the
  // place of the pattern.
  for (const char* pattern : {"C:\\Out\\*.*", "C:\\..\\*.*", "C:\\Find\\..", "C:\\abs\\*"}) {
    auto found = drives_.find(pattern);
    ASSERT_FALSE(found) << pattern;
    EXPECT_EQ(found.error().kind, Kind::outside_drive) << pattern;
  }
  EXPECT_EQ(drives_.find("Q:\\*.*").error().kind, Kind::no_such_drive);
}

TEST_F(DrivesTest, CreateNewMakesAnEmptyFileOnce) {
  ASSERT_TRUE(drives_.create_new("c:\\docs\\New.txt"));
  fs::path made = c_ / "Docs" / "New.txt";
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(made)));
  EXPECT_EQ(fs::file_size(made), 0u);
  // The process's umask may take bits away, so the test asks only that nothing beyond rw-r--r-- is
  // set and that the owner can write.
  fs::perms perms = fs::status(made).permissions();
  EXPECT_EQ(perms & ~(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read),
            fs::perms::none);
  EXPECT_NE(perms & fs::perms::owner_write, fs::perms::none);

  // An existing file is an error and is not opened or emptied.
  auto again = drives_.create_new("C:\\Docs\\New.txt");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, Kind::io);
}

TEST_F(DrivesTest, CreateNewRefusesClashesMissingFoldersAndLinks) {
  // The name differs from Memo.txt only in case, which DOS rules treat as the same file; no second
  // file may appear beside it.
  auto clash = drives_.create_new("C:\\DOCS\\MEMO.TXT");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().kind, Kind::io);
  // symlink_status looks at the name itself, so even a link left there would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(c_ / "Docs" / "MEMO.TXT")));
  EXPECT_EQ(read_file(c_ / "Docs" / "Memo.txt"), "memo!");

  auto no_folder = drives_.create_new("C:\\Nope\\x.txt");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().kind, Kind::io);
  // The missing folder is not made on the way.
  EXPECT_FALSE(fs::exists(c_ / "Nope"));

  EXPECT_EQ(drives_.create_new("C:\\Out\\x.txt").error().kind, Kind::outside_drive);
  EXPECT_EQ(drives_.create_new("C:\\dangle").error().kind, Kind::outside_drive);
  // A link to nothing inside the drive is still a name that exists.
  EXPECT_EQ(drives_.create_new("C:\\later").error().kind, Kind::io);
  EXPECT_EQ(std::distance(fs::directory_iterator(outside()), fs::directory_iterator()), 1)
      << "only secret.txt is in the outside folder";
  // Following the link "later" would have created this file.
  EXPECT_FALSE(fs::exists(c_ / "Docs" / "Later.txt"));
}

TEST_F(DrivesTest, RemoveReportsItsOutcome) {
  EXPECT_EQ(drives_.remove("c:\\docs\\MEMO.txt"), DeleteOutcome::deleted);
  EXPECT_FALSE(fs::exists(c_ / "Docs" / "Memo.txt"));
  // The same path again: a file already gone is "missing", not "failed".
  EXPECT_EQ(drives_.remove("C:\\Docs\\Memo.txt"), DeleteOutcome::missing);
  EXPECT_EQ(drives_.remove("C:\\Nope\\x.txt"), DeleteOutcome::missing);

  // A folder is not deleted, even though the path resolves.
  EXPECT_EQ(drives_.remove("C:\\Docs"), DeleteOutcome::failed);
  EXPECT_TRUE(fs::is_directory(c_ / "Docs"));
  // The link itself lies on the drive, but it leads outside and is refused.
  EXPECT_EQ(drives_.remove("C:\\peek.txt"), DeleteOutcome::failed);
  EXPECT_EQ(drives_.remove("C:\\Out\\secret.txt"), DeleteOutcome::failed);
  EXPECT_EQ(read_file(outside() / "secret.txt"), "secret");
  EXPECT_EQ(drives_.remove("C:\\..\\outside\\secret.txt"), DeleteOutcome::failed);
  // Paths where no file can be: no drive, no path.
  for (const char* nowhere : {"E:\\x", "", "C:\\a:b", "C:\\a\tb"})
    EXPECT_EQ(drives_.remove(nowhere), DeleteOutcome::missing) << nowhere;
}

TEST_F(DrivesTest, RemovingALinkKeepsItsTarget) {
  // Unlike peek.txt above, this link leads to a file on the drive, so the link is deleted and its
  // target stays.
  EXPECT_EQ(drives_.remove("C:\\Find\\INLINK.TXT"), DeleteOutcome::deleted);
  EXPECT_FALSE(fs::exists(fs::symlink_status(c_ / "Find" / "inlink.txt")));
  EXPECT_EQ(read_file(c_ / "Docs" / "Memo.txt"), "memo!");
}

}  // namespace
}  // namespace pw::host
