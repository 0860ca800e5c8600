// Fetch and store of a document's file, the store's console traces, and the store stamp.
#include <chrono>
#include <regex>

#include "core/dates.h"
#include "failing_syncs.h"
#include "korvex_fixture.h"

namespace korvex::testing {
namespace {

using pw::host::testing::read_file;
using pw::host::testing::write_file;

// G1: alice; EMPTY: nobody. D1 has its file, D2 has none yet, D3 points into a missing folder.
class TransferTest : public KorvexTest {
 protected:
  // D1 and E1 get real files under the folder that stands for drive C. D2 lacks only its file,
  // while the folder of D3 is never made, so a store can create the first but not the second.
  TransferTest() {
    add_group("G1", "Group one", "alice\t");
    add_group("EMPTY", "Nobody", "");
    add_document("G1", "D1", "Has file", "C:\\DOCS\\D1.TXT");
    add_document("G1", "D2", "No file", "C:\\DOCS\\D2.TXT");
    add_document("G1", "D3", "No folder", "C:\\NODIR\\D3.TXT");
    add_document("EMPTY", "E1", "Empty's", "C:\\DOCS\\E1.TXT");
    write_file(on_drive("DOCS/D1.TXT"), "one");
    write_file(on_drive("DOCS/E1.TXT"), "e");
  }
  // The traces of one store, nothing else.
  Lines store_traces(const std::string& user, const std::string& text, Kind expected) {
    // Drops the lines of the set-up and of earlier stores, so one test can call this several times
    // and compare each trace alone.
    host_.clear_console();
    EXPECT_EQ(store(user, text, "stored content").kind, expected);
    return host_.console();
  }
  // Gives each step an empty detail. A test that expects a path with a step fills it in
  // afterwards, by index.
  static Lines traces(std::initializer_list<const char*> steps) {
    Lines out;
    for (const char* step : steps) out.emplace_back(step, "");
    return out;
  }
};

TEST_F(TransferTest, FetchSendsTheFileAndChangesNothing) {
  // The whole detail line is compared before and after, so a fetch that stamped a modifier, date
  // or time would show.
  const std::string before = docinfo("G1", "D1");
  Answer a = query("alice", "saf:getdoc G1 D1");
  ASSERT_EQ(a.kind, Kind::file);
  EXPECT_EQ(a.text, "C:\\DOCS\\D1.TXT");
  EXPECT_EQ(read_file(a.file), "one");
  EXPECT_EQ(docinfo("G1", "D1"), before);
}

TEST_F(TransferTest, FetchHandsTheOptionListToTheHost) {
  EXPECT_EQ(query("alice", "saf(f=\"C:\\LOCAL\\D1.TXT\"):getdoc G1 D1").kind, Kind::file);
}

TEST_F(TransferTest, FetchRejections) {
  struct Case {
    const char* user;
    const char* text;
  };
  for (const Case& c : {
           Case{"alice", "saf:getdoc NOGROUP D1"},      // no such group
           Case{"carol", "saf:getdoc G1 D1"},           // not a member
           Case{"alice", "saf:getdoc G1 D9"},           // no such document
           Case{"alice", "saf:getdoc G1 D2"},           // never stored: no file
           Case{"sysop", "saf:getdoc EMPTY D1"},        // the document of another group
           Case{"alice", "saf:getdoc G1 D1xxxxxxxxx"},  // longer than an id
           Case{"bob", "saf:getdoc EMPTY E1"},
       }) {
    SCOPED_TRACE(std::string(c.user) + " " + c.text);
    EXPECT_EQ(query(c.user, c.text).kind, Kind::reject);
  }
}

TEST_F(TransferTest, KeyHolderFetchesAndStoresInAGroupWithoutMembers) {
  EXPECT_EQ(query("sysop", "saf:getdoc EMPTY E1").kind, Kind::file);
  EXPECT_EQ(store("sysop", "saf:putdoc EMPTY E1", "by sysop").kind, Kind::ok);
  EXPECT_EQ(read_file(on_drive("DOCS/E1.TXT")), "by sysop");
}

TEST_F(TransferTest, StoreDeniedShowsItsTraces) {
  // A refused user's trace turns from 5 to 9 and has no 6, the step that stores by admitted users
  // go on to. The file is read as well, since a rejection alone would not prove it untouched.
  EXPECT_EQ(store_traces("carol", "saf:putdoc G1 D1", Kind::reject), traces({"4", "5", "9", "10"}));
  EXPECT_EQ(read_file(on_drive("DOCS/D1.TXT")), "one");
}

TEST_F(TransferTest, StoreOfANewFileCreatesItFirst) {
  // Compared with a store over an existing file, 1 and 3 come in between 7 and 10. Index 4 is the
  // step "1", whose detail is the path of the file being created.
  Lines expected = traces({"4", "5", "6", "7", "1", "3", "10"});
  expected[4].second = "C:\\DOCS\\D2.TXT";
  EXPECT_EQ(store_traces("alice", "saf:putdoc G1 D2", Kind::ok), expected);
  EXPECT_EQ(read_file(on_drive("DOCS/D2.TXT")), "stored content");
}

TEST_F(TransferTest, StoreOverAnExistingFile) {
  EXPECT_EQ(store_traces("alice", "saf:putdoc G1 D1", Kind::ok),
            traces({"4", "5", "6", "7", "10"}));
  EXPECT_EQ(read_file(on_drive("DOCS/D1.TXT")), "stored content");
}

TEST_F(TransferTest, StoreOfAMissingDocument) {
  // The access check has passed here, so the trace reaches 6 and then goes to 8 instead of 7.
  EXPECT_EQ(store_traces("alice", "saf:putdoc G1 D9", Kind::reject),
            traces({"4", "5", "6", "8", "10"}));
  // The document key names the group too: EMPTY's document is not found under G1.
  EXPECT_EQ(store_traces("alice", "saf:putdoc G1 E1", Kind::reject),
            traces({"4", "5", "6", "8", "10"}));
}

TEST_F(TransferTest, StoreToAnUnknownGroup) {
  // An unknown group ends the trace at once, without the closing 10 that a denied user's store
  // still shows.
  EXPECT_EQ(store_traces("alice", "saf:putdoc NOGROUP D1", Kind::reject), traces({"4"}));
}

TEST_F(TransferTest, StoreWhereNoFileCanBeCreatedLeavesTheRecord) {
  // Here 1 is followed by 2 instead of 3, and the trace stops without 10. The record must keep its
  // empty modifier, date and time, as the comparison below checks.
  Lines expected = traces({"4", "5", "6", "7", "1", "2"});
  expected[4].second = "C:\\NODIR\\D3.TXT";
  const std::string before = docinfo("G1", "D3");
  EXPECT_EQ(store_traces("alice", "saf:putdoc G1 D3", Kind::reject), expected);
  EXPECT_EQ(docinfo("G1", "D3"), before);
}

TEST_F(TransferTest, StoreWithAnIdTooLongIsRejectedBeforeItsSteps) {
  // An empty trace means that the request was turned away before even step 4. The id has ten
  // characters.
  EXPECT_TRUE(store_traces("alice", "saf:putdoc G1 D1xxxxxxxx", Kind::reject).empty());
}

// Goes through the host's own date functions and local time, so the text has the same form as the
// date in the document details.
std::string today_text() {
  using namespace pw::host;
  return date_text(pack_date(local_time(std::chrono::system_clock::now())));
}

TEST_F(TransferTest, DocinfoShowsTheStoringUserAndTheTimeOfTheStore) {
  // The day is taken on both sides of the store, because the test may run across midnight: a store
  // begun at 23:59:59 may carry either date.
  const std::string day_before = today_text();
  ASSERT_EQ(store("alice", "saf:putdoc G1 D1", "x").kind, Kind::ok);
  const std::string day_after = today_text();
  const std::string info = docinfo("G1", "D1");
  std::smatch m;
  // The pattern has to match the whole line, so an extra or missing field fails. Four backslashes
  // in the source are two in the pattern and match one in the path. The time is checked for its
  // form only, the date for its value too.
  ASSERT_TRUE(std::regex_match(info, m,
                               std::regex("G1\tD1\tHas file\tdesc\tkw\tC:\\\\DOCS\\\\D1\\.TXT"
                                          "\talice\t(\\d\\d/\\d\\d/\\d\\d)\t"
                                          "(\\d\\d:\\d\\d:\\d\\d)\t")))
      << info;
  EXPECT_TRUE(m[1] == day_before || m[1] == day_after) << m[1];
}

TEST_F(TransferTest, FailedUploadIsRejectedAndKeepsTheStamp) {
  ASSERT_EQ(store("alice", "saf:putdoc G1 D1", "a broken upload", true).kind, Kind::reject);
  // The stamp names alice although the file still holds its old content: the modifier tells who
  // last began a store that got as far as the record, not whose content is in the file.
  EXPECT_NE(docinfo("G1", "D1").find("\talice\t"), std::string::npos);
  EXPECT_EQ(read_file(on_drive("DOCS/D1.TXT")), "one");
}

// The store's stamp goes into the record before the file is received: a record that cannot
// be written rejects the store, and the file stays as it was.
TEST_F(TransferTest, StoreWhoseRecordCannotBeWrittenIsRejectedAndKeepsTheFile) {
  const std::string before = docinfo("G1", "D1");
  {
    // The inner block limits the failure to this one store, as disk_full is destroyed at its end.
    // The same store is then repeated to show that the rejection left nothing behind that blocks
    // the next one.
    pw::host::testing::FailingSyncs disk_full(".DAT-wal");
    EXPECT_EQ(store("alice", "saf:putdoc G1 D1", "new").kind, Kind::reject);
  }
  EXPECT_EQ(read_file(on_drive("DOCS/D1.TXT")), "one");
  EXPECT_EQ(docinfo("G1", "D1"), before);
  ASSERT_EQ(store("alice", "saf:putdoc G1 D1", "new").kind, Kind::ok);
  EXPECT_EQ(read_file(on_drive("DOCS/D1.TXT")), "new");
}

TEST_F(TransferTest, StoreByAnotherUserReplacesTheModifier) {
  add_group("G2", "Two", "alice\tbob\t");
  // Same document id and same file as D1 of G1, but a record of its own, because the group is part
  // of the key.
  add_document("G2", "D1", "Shared", "C:\\DOCS\\D1.TXT");
  ASSERT_EQ(store("alice", "saf:putdoc G2 D1", "a").kind, Kind::ok);
  ASSERT_EQ(store("bob", "saf:putdoc G2 D1", "b").kind, Kind::ok);
  const std::string info = docinfo("G2", "D1");
  // The tabs make bob match as a whole field. The search for alice has none, so her name may not
  // be left anywhere in the line; the group's member list is not part of it.
  EXPECT_NE(info.find("\tbob\t"), std::string::npos) << info;
  EXPECT_EQ(info.find("alice"), std::string::npos) << info;
}

}  // namespace
}  // namespace korvex::testing
