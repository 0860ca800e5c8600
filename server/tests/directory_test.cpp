// "sa:getdir": who may list, what is listed, and the bounds of the listing and its pattern.
#include <string>

#include "directory_pattern.h"
#include "korvex_fixture.h"

namespace korvex::testing {
namespace {

using pw::host::testing::write_file;

// Splits a reply at its TABs. After the last one `start` has to equal the length: "A\tb\t" gives
// two names and ends at 4, while a name without its TAB would leave a rest and fail the check.
std::vector<std::string> items(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t tab; (tab = text.find('\t', start)) != std::string::npos; start = tab + 1)
    out.push_back(text.substr(start, tab - start));
  EXPECT_EQ(start, text.size()) << "every name is followed by a TAB";
  return out;
}

using DirectoryTest = KorvexTest;

TEST_F(DirectoryTest, ListsTheOrdinaryFilesEachFollowedByATab) {
  write_file(on_drive("DOCS/b.txt"), "b");
  write_file(on_drive("DOCS/A.TXT"), "a");
  // Neither the folder SUB nor the file in it may appear in the reply.
  write_file(on_drive("DOCS/SUB/inner.txt"), "not listed");
  Answer a = query("sysop", "sa:getdir C:\\DOCS");
  ASSERT_EQ(a.kind, Kind::reply);
  EXPECT_EQ(a.text, "A.TXT\tb.txt\t");
  EXPECT_EQ(a.tag, "t");
}

TEST_F(DirectoryTest, NothingToListGivesAnEmptyReply) {
  std::filesystem::create_directories(on_drive("EMPTY/SUB"));
  // An empty folder, a missing one, a path above the drive, an unknown drive and a path of 3 + 121
  // = 124 characters get the same answer: an empty reply, not a rejection.
  for (const std::string& directory :
       {std::string("C:\\EMPTY"), std::string("C:\\MISSING"), std::string("C:\\.."),
        std::string("Q:\\"), "C:\\" + std::string(121, 'L')}) {
    SCOPED_TRACE(directory);
    Answer a = query("sysop", "sa:getdir " + directory);
    EXPECT_EQ(a.kind, Kind::reply);
    EXPECT_EQ(a.text, "");
  }
}

// alice belongs to a group and carol to none, yet both are refused: membership does not count
// here.
TEST_F(DirectoryTest, OnlyTheKeyHolderMayList) {
  write_file(on_drive("DOCS/a.txt"), "a");
  add_group("G1", "Group", "alice\t");
  EXPECT_EQ(query("alice", "sa:getdir C:\\DOCS").kind, Kind::reject);
  EXPECT_EQ(query("carol", "sa:getdir C:\\DOCS").kind, Kind::reject);
}

TEST_F(DirectoryTest, StopsOnceTheTextHasReachedItsLimit) {
  // 99-character names: each entry is 100 characters with its TAB.
  for (int i = 0; i < 170; ++i) {
    std::string name = std::to_string(1000 + i) + std::string(95, 'n');
    write_file(on_drive("MANY/" + name), "");
  }
  Answer a = query("sysop", "sa:getdir C:\\MANY");
  ASSERT_EQ(a.kind, Kind::reply);
  // The listing still goes on at 162 entries, 16200 characters, and stops at 163, leaving 7 of the
  // 170 files out. Numbering starts at 1000, so the last name begins with 1162.
  EXPECT_EQ(a.text.size(), 16300u);
  auto names = items(a.text);
  ASSERT_EQ(names.size(), 163u);
  EXPECT_EQ(names.back(), std::to_string(1162) + std::string(95, 'n'));
}

TEST_F(DirectoryTest, ANameThatWouldOverrunTheBufferIsLeftOut) {
  // 255-character names: 63 of them fill 16128 characters, a 64th would need 16385 bytes.
  for (int i = 0; i < 70; ++i)
    write_file(on_drive("LONG/" + std::to_string(100 + i) + std::string(252, 'x')), "");
  // Sorts after the long names and needs only 7 more characters, 16135 in all. It shows that a
  // name which does not fit is skipped without ending the listing.
  write_file(on_drive("LONG/zz.txt"), "");
  Answer a = query("sysop", "sa:getdir C:\\LONG");
  ASSERT_EQ(a.kind, Kind::reply);
  auto names = items(a.text);
  ASSERT_EQ(names.size(), 64u);
  EXPECT_EQ(names[62].size(), 255u);
  EXPECT_EQ(names.back(), "zz.txt");
  EXPECT_LT(a.text.size(), std::size_t{16384});
}

TEST(DirectoryPattern, IsNormalisedIntoBoundedParts) {
  struct Case {
    std::string directory;
    std::string pattern;
  };
  // The drive is not counted in the 65 characters kept: they are the leading "\" and 64 of these
  // letters.
  const std::string a67(67, 'A');
  // "C:\" and 76 letters make 79 characters, so the added "\" is the 80th and last one read.
  const std::string b76(76, 'B');
  for (const Case& c : {
           Case{"C:\\DOCS", "C:\\DOCS\\*.*"},
           Case{"   C:\\DOCS", "C:\\DOCS\\*.*"},
           Case{"", "\\*.*"},
           Case{"C:", "C:\\*.*"},
           Case{"DOCS", "DOCS\\*.*"},
           Case{"C:/DOCS", "C:/DOCS\\*.*"},
           Case{"C:\\OLD.DOC\\SUB", "C:\\OLD.DOC\\SUB\\*.*"},
           // The directory part keeps 65 characters and gets its "\" back.
           Case{"C:\\" + a67, "C:\\" + std::string(64, 'A') + "\\*.*"},
           // Only 80 characters are read: here the name and extension are cut off.
           Case{"C:\\" + b76, "C:\\" + std::string(64, 'B') + "\\"},
       }) {
    SCOPED_TRACE(c.directory);
    char pattern[kPatternSize];
    ASSERT_TRUE(directory_pattern(c.directory, pattern));
    EXPECT_EQ(std::string(pattern), c.pattern);
  }
}

TEST(DirectoryPattern, RefusesADirectoryTooLongForThePattern) {
  char pattern[kPatternSize];
  // 123 characters, 4 for "\*.*" and the terminator make 128 bytes; one more character is refused.
  EXPECT_TRUE(directory_pattern(std::string(123, 'D'), pattern));
  EXPECT_FALSE(directory_pattern(std::string(124, 'D'), pattern));
  // The earlier success had filled the buffer, so the refusal must have emptied it.
  EXPECT_EQ(std::string(pattern), "");
}

}  // namespace
}  // namespace korvex::testing
