// The text helpers client programs lean on: path parts, packet matching, request texts.
#include <gtest/gtest.h>

#include "paths.h"
#include "penwright/clientlib/library.h"
#include "request_text.h"
#include "temp_dir.h"

namespace pw::clientlib {
namespace {

// The two parts joined give the path back, because the folder keeps its closing separator.
// Whichever of the two kinds comes last decides: "C:\DOCS/sub\x" splits before "x". A drive colon
// is no separator, so "C:A.TXT" is all file name.
TEST(PathParts, SplitAtTheLastSeparatorOfEitherKind) {
  struct Case {
    const char* path;
    const char* file;
    const char* folder;
  };
  const Case cases[] = {
      {"C:\\DOCS\\A.TXT", "A.TXT", "C:\\DOCS\\"},
      {"/home/u/doc.txt", "doc.txt", "/home/u/"},
      {"C:\\DOCS/sub\\x", "x", "C:\\DOCS/sub\\"},
      {"A.TXT", "A.TXT", ""},
      {"C:\\DOCS\\", "", "C:\\DOCS\\"},
      {"", "", ""},
      {"C:A.TXT", "C:A.TXT", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_name_part(c.path), c.file) << c.path;
    EXPECT_EQ(folder_part(c.path), c.folder) << c.path;
  }
}

// Case is ignored and only the name's first word counts. The colon inside the quoted f="C:\x" must
// not be taken for the end of the prefix, and an empty name matches nothing, not even the empty
// command of "sa:".
TEST(SamePacket, FirstWordOfTheNameAgainstTheCommandWithoutPrefix) {
  struct Case {
    const char* word;
    const char* name;
    bool same;
  };
  const Case cases[] = {
      {"sa:doclist", "doclist G1 D1", true},
      {"sa:doclist", "DOCLIST G1 D1", true},
      {"sa:grplst", "grplst G1", true},
      {"sa:docinfo", "docinfo", true},
      {"sa:doclist", "docinfo G1 D1", false},
      {"sa:doc", "doclist G1", false},  // a whole word, not a prefix of one
      {"sa:doclist", "", false},
      {"doclist", "doclist G1", true},  // a word without prefix stands for itself
      {"saf(f=\"C:\\x\"):getdoc", "getdoc", true},
      {"sa:", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(same_packet(c.word, c.name), c.same) << c.word << " / " << c.name;
}

TEST(RequestText, OptionListsBeforeAndAfterThePrefix) {
  // The quoted value holds both a space and a colon, and neither may end it. The option list is
  // cut out of the text, which keeps the prefix and the command.
  RequestText fetch = parse_request_text("saf(f=\"/tmp/a b:c.txt\"):getdoc G1 D1");
  EXPECT_EQ(fetch.prefix, "saf");
  EXPECT_EQ(fetch.text, "saf:getdoc G1 D1");
  EXPECT_EQ(fetch.options["f"], "/tmp/a b:c.txt");

  RequestText dir = parse_request_text("(h=n)saul:GCSFDLG.I;DnlDoc");
  EXPECT_EQ(dir.prefix, "saul");
  EXPECT_EQ(dir.options["h"], "n");
  EXPECT_EQ(dir.text, "saul:GCSFDLG.I;DnlDoc");

  // Without a colon the text comes back whole. In the second request only the first colon ends the
  // prefix; the one in the path stays.
  EXPECT_EQ(parse_request_text("no colon here").text, "no colon here");
  EXPECT_EQ(parse_request_text("sa:getdir C:\\A B").text, "sa:getdir C:\\A B");
}

TEST(RequestText, TagFetchTargetAndStore) {
  EXPECT_EQ(request_tag("sa:docinfo G D"), "docinfo");
  EXPECT_EQ(request_tag("saf(f=\"x\"):getdoc G D"), "getdoc");
  EXPECT_EQ(request_tag("(h=n)saul:GCSFDLG.I;UpdDoc"), "GCSFDLG.I;UpdDoc");
  // A tag is cut to 39 characters: the 60 given here come back as 39.
  EXPECT_EQ(request_tag("sa:" + std::string(60, 'x')).size(), 39u);

  EXPECT_EQ(fetch_target("saf(f=\"/tmp/x\"):getdoc G D"), "/tmp/x");
  EXPECT_EQ(fetch_target("saf:getdoc G D"), "");
  EXPECT_EQ(fetch_target("(h=n)saul:config"), "");

  EXPECT_TRUE(is_store("saf:putdoc G D"));
  EXPECT_TRUE(is_store("SAF:PUTDOC G D"));
  // The whole command word must match, so a longer word that begins with putdoc is no store.
  EXPECT_FALSE(is_store("sa:putdocx G D"));
  EXPECT_FALSE(is_store("sa:adddoc"));
}

TEST(HomeFolder, MadeWhenMissingAndNamedWithoutTrailingSeparator) {
  testing::TempDir dir;
  Settings settings;
  settings.config_dir = dir / "config";
  // Joining an empty part leaves a trailing separator on the path, which homedir() must drop.
  settings.home_dir = dir.path() / "home" / "penwright" / "";
  auto library = make_library(settings);
  std::string home = library->homedir();
  EXPECT_EQ(home, (dir.path() / "home" / "penwright").string());
  EXPECT_TRUE(std::filesystem::is_directory(home));
}

TEST(HomeFolder, FollowsXdgDataHome) {
  testing::TempDir dir;
  // Copied into a string, since setenv may invalidate what getenv returned. The checks below are
  // EXPECT, so a failing one still reaches the restoring of the variable.
  std::string old = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(data_folder({}), dir.path() / "penwright");
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  // A relative XDG_DATA_HOME does not count, so the folder must come from elsewhere.
  EXPECT_NE(data_folder({}), std::filesystem::path("relative/ignored/penwright"));
  if (old.empty())
    ::unsetenv("XDG_DATA_HOME");
  else
    ::setenv("XDG_DATA_HOME", old.c_str(), 1);
}

TEST(Rterr, ThrowsTheValueAndMessage) {
  auto library = make_library();
  try {
    library->rterr(42, "broken");
    // Reached only if rterr comes back; FAIL then returns from the test.
    FAIL() << "rterr returned";
  } catch (const LibraryError& e) {
    EXPECT_EQ(e.value(), 42);
    EXPECT_STREQ(e.what(), "broken");
  }
}

}  // namespace
}  // namespace pw::clientlib
