// Start, stop and dispatch: the console line of the start, the option that names the
// all-access key, the catalogue surviving a restart, and which routine knows which command.
#include <fstream>

#include "korvex_fixture.h"

namespace korvex::testing {
namespace {

// Counts the console lines with this summary and passes over the others, so a test does not depend
// on what else a start prints. A line with a detail fails the calling test but still counts.
int initialised_lines(const Lines& console) {
  int count = 0;
  for (const auto& [summary, detail] : console) {
    if (summary != "Penwright Initialized") continue;
    EXPECT_EQ(detail, "");
    ++count;
  }
  return count;
}

using LifecycleTest = KorvexTest;

TEST_F(LifecycleTest, ConsoleShowsInitialisedOncePerStart) {
  EXPECT_EQ(initialised_lines(host_.console()), 1);
  // Emptied so that the line counted below can only come from the restart.
  host_.clear_console();
  host_.restart();
  EXPECT_EQ(initialised_lines(host_.console()), 1);
}

TEST_F(LifecycleTest, CatalogueSurvivesRestart) {
  add_group("G1", "Group", "alice\t");
  add_document("G1", "D1", "Doc", "C:\\D1.TXT");
  host_.restart();
  EXPECT_EQ(query("alice", "sa:getgrp G1").text, "G1|Group|alice\t");
  EXPECT_EQ(docinfo("G1", "D1"), "G1\tD1\tDoc\tdesc\tkw\tC:\\D1.TXT\t\t\t\t");
}

TEST_F(LifecycleTest, UnknownCommandsAreRejectedByBothRoutines) {
  add_group("G1", "Group", "");
  // Among these are near misses of real commands, such as getgrpx and getgr beside getgrp: a name
  // has to match whole, not just by its beginning.
  for (const char* text : {"", "sa:", "sa:nothing G1", "sa:getgrpx G1", "sa:getgr G1",
                           "saf:getdocs G1 D1", "sa:adddocx"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(query("sysop", text).kind, Kind::reject);
    // The data has the layout of a new group, so a text wrongly taken for sa:addgroup would leave
    // a G2 behind. The last check looks for it as sysop, whom a member list cannot keep out.
    EXPECT_EQ(put("sysop", text, "G2|Other|").kind, Kind::reject);
  }
  EXPECT_EQ(query("sysop", "sa:getgrp G2").kind, Kind::reject);
}

TEST_F(LifecycleTest, EachRoutineKnowsOnlyItsOwnCommands) {
  add_group("G1", "Group", "");
  add_document("G1", "D1", "Doc", "C:\\D1.TXT");
  for (const char* text : {"saf:putdoc G1 D1", "sa:addgroup", "sa:adddoc", "sa:upddoc", "sa:deldoc",
                           "sa:updgroup", "sa:delgrp"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(query("sysop", text).kind, Kind::reject);
  }
  for (const char* text : {"saf:getdoc G1 D1", "sa:docinfo G1 D1", "sa:doclist G1", "sa:grplst",
                           "sa:getgrp G1", "sa:getdir C:\\"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(put("sysop", text, "G1\tD1\tYES").kind, Kind::reject);
  }
  // D1 still answers, so sa:deldoc sent as a query has not removed it.
  EXPECT_NE(docinfo("G1", "D1"), "(rejected)");
}

// The key is whatever option 1 names; without it the catalogue is closed to changes.
TEST(OptionOne, NamesTheAllAccessKey) {
  pw::host::testing::TestHost host([](const std::filesystem::path& dir) {
    std::ofstream(dir / "korvex.MCV") << "1 = KEEPER\n";
  });
  host.add_user("keeper", false, {"KEEPER"});
  host.add_sysop("sysop");
  // Being sysop does not help once option 1 names KEEPER: the right to add a group goes with the
  // key.
  EXPECT_EQ(host.put("sysop", "sa:addgroup", "G1|Group|").kind, Kind::reject);
  EXPECT_EQ(host.put("keeper", "sa:addgroup", "G1|Group|").kind, Kind::ok);
}

TEST(OptionOne, MissingGivesNobodyTheKey) {
  pw::host::testing::TestHost host(
      [](const std::filesystem::path& dir) { std::ofstream(dir / "korvex.MCV") << "# none\n"; });
  host.add_sysop("sysop");
  EXPECT_EQ(host.put("sysop", "sa:addgroup", "G1|Group|").kind, Kind::reject);
}

}  // namespace
}  // namespace korvex::testing

TEST(Lifecycle, DisplayNameKeepsAtMost24Characters) {
  pw::host::testing::TestHost host([](const std::filesystem::path& dir) {
    std::ofstream(dir / "korvex.MDF") << "name = Penwright Catalogue of Shared Documents\n";
  });
  // The cut may fall inside a word: the text up to the last space kept takes 23 characters, which
  // leaves room for just the S of Shared.
  EXPECT_EQ(host.host().display_name("korvex"), "Penwright Catalogue of S");
  pw::host::testing::TestHost plain;
  EXPECT_EQ(plain.host().display_name("korvex"), "Penwright");
}

TEST(Lifecycle, LateHookAndShutdownOrder) {
  pw::host::testing::TestHost host;
  // One text that is empty, which is not the same as an empty list.
  EXPECT_EQ(host.host().late_hook_texts(), std::vector<std::string>{""});
  host.host().shutdown();
  // The vectors are compared element by element, so the order of closing counts too.
  EXPECT_EQ(host.host().closed_record_files(),
            (std::vector<std::string>{"KORVEX.DAT", "KORVEXG.DAT"}));
}
