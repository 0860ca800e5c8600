// Catalogue changes: who may make them, what each one stores, and the widths it enforces.
#include <cstring>

#include "korvex_fixture.h"
#include "records.h"
#include "records/record_file.h"

namespace korvex::testing {
namespace {

using pw::host::testing::write_file;

// Starts each test with group G1, whose only member is alice, and document D1 in it. Changes go
// through the host's requests, and their outcome is checked through further requests or, with
// stored(), in the record file's own bytes.
class ChangeTest : public KorvexTest {
 protected:
  ChangeTest() {
    add_group("G1", "Group one", "alice\t");
    add_document("G1", "D1", "Doc one", "C:\\DOCS\\D1.TXT");
  }
  // Turns a rejection into a fixed text, so that one string comparison covers both a group's
  // content and its absence.
  std::string getgrp(const std::string& id) {
    Answer a = query("sysop", "sa:getgrp " + id);
    return a.kind == Kind::reply ? a.text : "(rejected)";
  }
  // The stored bytes of a record, read from the record file once the host has closed it.
  template <class Record>
  Record stored(const char* file, int key_number, const void* key) {
    // The host is closed here, so the tests that use this make their requests first and read the
    // record last.
    host_.close();
    Record record{};
    auto opened = pw::host::RecordFile::open(host_.dir() / file, sizeof(Record));
    EXPECT_TRUE(opened.has_value());
    // EXPECT_TRUE records a failure but does not leave the function, so a failed open has to
    // return before it is dereferenced; the caller then sees a zeroed record.
    if (!opened) return record;
    auto found = (*opened)->find(key_number, pw::host::Lookup::equal, key, &record);
    EXPECT_TRUE(found.has_value() && *found);
    return record;
  }
};

// Neither alice, a member of G1, nor carol, who is in no group, may change anything: membership
// gives access to a group but no right to change the catalogue. The queries after the loop show
// that the twelve refused requests also stored nothing.
TEST_F(ChangeTest, OnlyTheKeyHolderMayChangeTheCatalogue) {
  struct Case {
    const char* text;
    const char* data;
  };
  for (const char* user : {"alice", "carol"})
    for (const Case& c : {Case{"sa:adddoc", "G1\tD2\tT\tD\tK\tC:\\D2.TXT"},
                          Case{"sa:upddoc", "G1\tD1\tChanged\tD\tK\tC:\\D1.TXT"},
                          Case{"sa:deldoc", "G1\tD1"}, Case{"sa:addgroup", "G2|Two|alice\t"},
                          Case{"sa:updgroup", "G1|Changed|"}, Case{"sa:delgrp", "G1"}}) {
      SCOPED_TRACE(std::string(user) + " " + c.text);
      EXPECT_EQ(put(user, c.text, c.data).kind, Kind::reject);
    }
  EXPECT_EQ(getgrp("G1"), "G1|Group one|alice\t");
  EXPECT_EQ(getgrp("G2"), "(rejected)");
  EXPECT_EQ(docinfo("G1", "D1"), "G1\tD1\tDoc one\tdesc\tkw\tC:\\DOCS\\D1.TXT\t\t\t\t");
  EXPECT_EQ(docinfo("G1", "D2"), "(rejected)");
}

TEST_F(ChangeTest, AdddocRefusesAnExistingDocumentAndKeepsIt) {
  EXPECT_EQ(put("sysop", "sa:adddoc", "G1\tD1\tOther\td\tk\tC:\\X").kind, Kind::reject);
  EXPECT_EQ(docinfo("G1", "D1"), "G1\tD1\tDoc one\tdesc\tkw\tC:\\DOCS\\D1.TXT\t\t\t\t");
}

// Both replies hold nine TABs, so a missing field leaves its place empty instead of moving the
// later ones, and the seventh and eighth fields sent for D3 do not appear at all.
TEST_F(ChangeTest, AdddocMissingFieldsReadEmptyAndExtraFieldsAreIgnored) {
  ASSERT_EQ(put("sysop", "sa:adddoc", "G1\tD2\tTitle").kind, Kind::ok);
  EXPECT_EQ(docinfo("G1", "D2"), "G1\tD2\tTitle\t\t\t\t\t\t\t");
  ASSERT_EQ(put("sysop", "sa:adddoc", "G1\tD3\tT\td\tk\tC:\\P\textra\tmore").kind, Kind::ok);
  EXPECT_EQ(docinfo("G1", "D3"), "G1\tD3\tT\td\tk\tC:\\P\t\t\t\t");
}

TEST_F(ChangeTest, SameDocumentIdInTwoGroupsIsTwoRecords) {
  add_document("G2", "D1", "Other group", "C:\\G2\\D1.TXT");
  // The prefix runs through the TAB after the title, 2 + 1 + 2 + 1 + 7 + 1 = 14 characters, so a
  // title that merely begins with the expected one would not pass.
  EXPECT_EQ(docinfo("G1", "D1").substr(0, 14), "G1\tD1\tDoc one\t");
  EXPECT_EQ(docinfo("G2", "D1").substr(0, 18), "G2\tD1\tOther group\t");
}

TEST_F(ChangeTest, AdddocStoresAZeroFilledRecord) {
  add_document("GROUP008", "DOCUMENT", "Eight", "C:\\E.TXT");
  // Each id has 8 characters and fills its 9-byte part with the terminator, so the two parts
  // together are the 18 bytes of the key.
  DocumentKey key{"GROUP008", "DOCUMENT"};
  auto d = stored<DocumentRecord>("KORVEX.DAT", kDocumentKeyNumber, &key);
  EXPECT_STREQ(d.title, "Eight");
  EXPECT_EQ(d.reserved, 0);
  EXPECT_EQ(d.modification_date, 0);
  EXPECT_EQ(d.modification_time, 0);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&d);
  // "Eight" and its terminator take 6 bytes, so the scan covers offsets 24 to 77, the rest of the
  // title field. EXPECT_STREQ stops at the terminator and would not notice stray bytes there.
  for (std::size_t i = offsetof(DocumentRecord, title) + 6;
       i < offsetof(DocumentRecord, description); ++i)
    EXPECT_EQ(bytes[i], 0) << "title byte " << i;
  for (unsigned char b : d.unused) EXPECT_EQ(b, 0);
}

TEST_F(ChangeTest, IdsOfEightCharactersAreFoundAgainAndKeysCompareUpToTheTerminator) {
  add_group("GROUP008", "Eight", "");
  add_document("GROUP008", "DOCUMENT", "Long", "C:\\L.TXT");
  add_document("GROUP008", "DOC", "Short", "C:\\S.TXT");
  // A long key followed by a shorter one: the shorter must not pick up the longer's tail.
  EXPECT_EQ(docinfo("GROUP008", "DOCUMENT").substr(0, 23), "GROUP008\tDOCUMENT\tLong\t");
  EXPECT_EQ(docinfo("GROUP008", "DOC").substr(0, 19), "GROUP008\tDOC\tShort\t");
  // "DOCUMEN" is only the beginning of a stored id. An equal lookup must not accept it, just as
  // "GROUP" below must not find GROUP008.
  EXPECT_EQ(docinfo("GROUP008", "DOCUMEN"), "(rejected)");
  EXPECT_EQ(getgrp("GROUP008"), "GROUP008|Eight|");
  EXPECT_EQ(getgrp("GROUP"), "(rejected)");
}

// No group NOGROUP is ever added, so the listing has to come from the document records alone.
TEST_F(ChangeTest, DocumentWithoutGroupRecordIsListed) {
  add_document("NOGROUP", "D1", "Loose", "C:\\L.TXT");
  EXPECT_EQ(listing("sysop", "sa:doclist NOGROUP"),
            std::vector<std::string>{"Loose\tNOGROUP\tD1\tC:\\L.TXT"});
}

TEST_F(ChangeTest, UpddocReplacesTheSixFieldsAndKeepsTheStoreStamp) {
  write_file(on_drive("DOCS/D1.TXT"), "old");
  ASSERT_EQ(store("alice", "saf:putdoc G1 D1", "new").kind, Kind::ok);
  const std::string before = docinfo("G1", "D1");
  // The stamp begins with the id of the user who stored the file. "alice" occurs nowhere earlier
  // in the reply, so the rest from there on is the whole stamp, which must survive the update
  // unchanged.
  const std::string stamp = before.substr(before.find("alice\t"));
  ASSERT_EQ(put("sysop", "sa:upddoc", "G1\tD1\tNew title\tNew desc\tNew kw\tC:\\NEW.TXT").kind,
            Kind::ok);
  EXPECT_EQ(docinfo("G1", "D1"), "G1\tD1\tNew title\tNew desc\tNew kw\tC:\\NEW.TXT\t" + stamp);
}

// Looking D9 up afterwards shows that the update did not turn into an insert.
TEST_F(ChangeTest, UpddocOfAMissingDocumentAddsNothing) {
  EXPECT_EQ(put("sysop", "sa:upddoc", "G1\tD9\tT\td\tk\tC:\\X").kind, Kind::reject);
  EXPECT_EQ(docinfo("G1", "D9"), "(rejected)");
}

TEST_F(ChangeTest, DeldocKeepsTheFileUnlessAskedWithYes) {
  // The third field carries its own TAB, so the empty case sends only two fields. "YESS" shows
  // that the whole word has to match, and "yes" that its case does not matter.
  struct Case {
    const char* third_field;
    bool file_deleted;
  };
  for (const Case& c : {Case{"", false}, Case{"\tNO", false}, Case{"\tYESS", false},
                        Case{"\tYES", true}, Case{"\tyes", true}}) {
    SCOPED_TRACE(c.third_field);
    // File and record are both made anew in each round: the round before has deleted the record
    // and may have deleted the file too, and adding a D2 that still existed would be refused.
    write_file(on_drive("DOCS/D1.TXT"), "content");
    add_document("G1", "D2", "Doomed", "C:\\DOCS\\D1.TXT");
    ASSERT_EQ(put("sysop", "sa:deldoc", std::string("G1\tD2") + c.third_field).kind, Kind::ok);
    EXPECT_EQ(docinfo("G1", "D2"), "(rejected)");
    EXPECT_EQ(std::filesystem::exists(on_drive("DOCS/D1.TXT")), !c.file_deleted);
  }
}

// This test never writes D1's file, so the record points at nothing from the start. A missing file
// counts as deleted and does not hold the record back.
TEST_F(ChangeTest, DeldocWithYesOfAFileAlreadyGoneDeletesTheRecord) {
  EXPECT_EQ(put("sysop", "sa:deldoc", "G1\tD1\tYES").kind, Kind::ok);
  EXPECT_EQ(docinfo("G1", "D1"), "(rejected)");
  // Nor can there be a file at no path, or on a drive the host does not have.
  add_document("G1", "D2", "No path", "");
  add_document("G1", "D3", "No drive", "Q:\\X.TXT");
  EXPECT_EQ(put("sysop", "sa:deldoc", "G1\tD2\tYES").kind, Kind::ok);
  EXPECT_EQ(put("sysop", "sa:deldoc", "G1\tD3\tYES").kind, Kind::ok);
  EXPECT_EQ(docinfo("G1", "D2"), "(rejected)");
  EXPECT_EQ(docinfo("G1", "D3"), "(rejected)");
}

// The path leads up out of drive C to host.conf. Unlike a file that is merely gone, one that
// cannot be deleted makes the whole request fail, and the record stays so that it still names the
// file.
TEST_F(ChangeTest, DeldocWithYesOfAFileThatCannotBeDeletedKeepsTheRecord) {
  add_document("G1", "D2", "Outside", "C:\\..\\host.conf");
  EXPECT_EQ(put("sysop", "sa:deldoc", "G1\tD2\tYES").kind, Kind::reject);
  EXPECT_NE(docinfo("G1", "D2"), "(rejected)");
  EXPECT_TRUE(std::filesystem::exists(host_.dir() / "host.conf"));
}

TEST_F(ChangeTest, DeldocOfAMissingDocumentIsRejected) {
  EXPECT_EQ(put("sysop", "sa:deldoc", "G1\tD9\tYES").kind, Kind::reject);
  // D1 exists, but in G1. Both parts of the key have to match, so the same document id under
  // another group is a miss and must not delete G1's document.
  EXPECT_EQ(put("sysop", "sa:deldoc", "G2\tD1").kind, Kind::reject);
  EXPECT_NE(docinfo("G1", "D1"), "(rejected)");
}

TEST_F(ChangeTest, AddgroupRefusesAnExistingGroup) {
  EXPECT_EQ(put("sysop", "sa:addgroup", "G1|Other|bob\t").kind, Kind::reject);
  EXPECT_EQ(getgrp("G1"), "G1|Group one|alice\t");
}

// The doubled TAB must neither be closed up in storage nor end the list early: carol stands after
// it and is still let in as a member.
TEST_F(ChangeTest, MemberListTabsAreStoredUnchanged) {
  add_group("G2", "Two", "alice\tbob\t\tcarol");
  EXPECT_EQ(getgrp("G2"), "G2|Two|alice\tbob\t\tcarol");
  EXPECT_EQ(query("carol", "sa:getgrp G2").kind, Kind::reply);
}

// alice was the only member, so the empty list shuts her out at once: her query is rejected and
// her group listing is empty, while sysop still sees the group under its new title.
TEST_F(ChangeTest, UpdgroupReplacesEverythingAndAnEmptyListLeavesOnlyTheKeyHolder) {
  ASSERT_EQ(put("sysop", "sa:updgroup", "G1|Renamed|").kind, Kind::ok);
  EXPECT_EQ(getgrp("G1"), "G1|Renamed|");
  EXPECT_EQ(query("alice", "sa:getgrp G1").kind, Kind::reject);
  EXPECT_TRUE(listing("alice", "sa:grplst").empty());
  EXPECT_EQ(listing("sysop", "sa:grplst"), std::vector<std::string>{"Renamed|G1"});
}

TEST_F(ChangeTest, UpdgroupOfAMissingGroupAddsNothing) {
  EXPECT_EQ(put("sysop", "sa:updgroup", "G2|Two|").kind, Kind::reject);
  EXPECT_EQ(getgrp("G2"), "(rejected)");
}

TEST_F(ChangeTest, AddAndUpdgroupClearTheWholeRecord) {
  // The first version is far longer than its replacement in both title and member list, so any
  // byte the update failed to clear would remain behind the new terminators.
  add_group("G2", "A long group title", std::string(3000, 'm') + "\t");
  ASSERT_EQ(put("sysop", "sa:updgroup", "G2|Short|bob\t").kind, Kind::ok);
  add_group("G3", "T", "x\t");
  char key[kIdSize] = "G2";
  auto g = stored<GroupRecord>("KORVEXG.DAT", kGroupKeyNumber, key);
  EXPECT_STREQ(g.title, "Short");
  EXPECT_STREQ(g.member_list, "bob\t");
  const auto* bytes = reinterpret_cast<const unsigned char*>(&g);
  std::size_t nonzero = 0;
  // Counts over all 16040 bytes of the record. Only the 2 + 5 + 4 = 11 characters of the id, the
  // title and the list may differ from zero.
  for (std::size_t i = 0; i < sizeof g; ++i) nonzero += bytes[i] != 0;
  EXPECT_EQ(nonzero, std::strlen("G2") + std::strlen("Short") + std::strlen("bob\t"));
}

TEST_F(ChangeTest, DelgrpLeavesTheGroupsDocuments) {
  ASSERT_EQ(put("sysop", "sa:delgrp", "G1").kind, Kind::ok);
  EXPECT_EQ(getgrp("G1"), "(rejected)");
  EXPECT_NE(docinfo("G1", "D1"), "(rejected)");
  // Without its group record the group is the key holder's alone.
  EXPECT_EQ(query("alice", "sa:docinfo G1 D1").kind, Kind::reject);
  // The first request already removed the group, so deleting it again is rejected, not quietly
  // accepted.
  EXPECT_EQ(put("sysop", "sa:delgrp", "G1").kind, Kind::reject);
}

// Every field is checked against its width; a field that does not fit refuses the request
// and nothing is stored.
TEST_F(ChangeTest, DocumentFieldsWiderThanTheRecordAreRefused) {
  // The longest texts that fit with their terminators, in fields of 60 and 128 bytes. The refused
  // cases add one character to a single field, and the last case fills all four fields exactly.
  const std::string t59(59, 't'), p127(127, 'p');
  struct Case {
    std::string data;
    bool accepted;
  };
  for (const Case& c : {
           // Nine characters are one too many for an id, in the document's part as in the group's;
           // after these come empty ids and ids that hold a separator.
           Case{"G1\tNINECHARS\tT\td\tk\tC:\\P", false},
           Case{"GROUPNINE\tD5\tT\td\tk\tC:\\P", false},
           Case{"\tD5\tT\td\tk\tC:\\P", false},
           Case{"G1\t\tT\td\tk\tC:\\P", false},
           Case{"G1\tD 5\tT\td\tk\tC:\\P", false},
           Case{"G1\tD|5\tT\td\tk\tC:\\P", false},
           Case{"G1\tD5\t" + t59 + "t\td\tk\tC:\\P", false},
           Case{"G1\tD5\tT\t" + t59 + "d\tk\tC:\\P", false},
           Case{"G1\tD5\tT\td\t" + t59 + "k\tC:\\P", false},
           Case{"G1\tD5\tT\td\tk\t" + p127 + "p", false},
           Case{"G1\tD5\t" + t59 + "\t" + t59 + "\t" + t59 + "\t" + p127, true},
       }) {
    SCOPED_TRACE(c.data.substr(0, 40));
    EXPECT_EQ(put("sysop", "sa:adddoc", c.data).kind, c.accepted ? Kind::ok : Kind::reject);
  }
  EXPECT_EQ(docinfo("G1", "D5"),
            "G1\tD5\t" + t59 + "\t" + t59 + "\t" + t59 + "\t" + p127 + "\t\t\t\t");
  EXPECT_EQ(listing("sysop", "sa:doclist G1").size(), 2u);
  // GROUPNIN is GROUPNINE cut to eight characters. An empty listing shows that the id was refused
  // and not stored in a shortened form.
  EXPECT_EQ(listing("sysop", "sa:doclist GROUPNIN").size(), 0u);
}

TEST_F(ChangeTest, UpddocAndDeldocRefuseWideFieldsAndKeepTheRecord) {
  add_document("G1", "DOCUMENT", "Kept", "C:\\K.TXT");
  EXPECT_EQ(put("sysop", "sa:upddoc", "G1\tD1\t" + std::string(60, 't') + "\td\tk\tC:\\P").kind,
            Kind::reject);
  // "DOCUMENTS" cut to eight characters would be the id of the record added above. Were it cut and
  // not refused, the delete would hit that record, which the last check finds still there.
  EXPECT_EQ(put("sysop", "sa:upddoc", "G1\tDOCUMENTS\tT\td\tk\tC:\\P").kind, Kind::reject);
  EXPECT_EQ(put("sysop", "sa:deldoc", "G1\tDOCUMENTS").kind, Kind::reject);
  EXPECT_EQ(docinfo("G1", "D1"), "G1\tD1\tDoc one\tdesc\tkw\tC:\\DOCS\\D1.TXT\t\t\t\t");
  EXPECT_NE(docinfo("G1", "DOCUMENT"), "(rejected)");
}

TEST_F(ChangeTest, GroupFieldsWiderThanTheRecordAreRefused) {
  // One less than the title's 30 bytes and the member list's 16001, which leaves room for the
  // terminator.
  const std::string t29(29, 't'), m16000(16000, 'm');
  struct Case {
    std::string data;
    bool accepted;
  };
  for (const Case& c : {
           Case{"GROUPNINE|T|", false},
           Case{"|T|", false},
           Case{"G 2|T|", false},
           Case{"G\t2|T|", false},
           Case{"G2|" + t29 + "t|", false},
           Case{"G2|T|" + m16000 + "m", false},
           Case{"G2|" + t29 + "|" + m16000, true},
       }) {
    SCOPED_TRACE(c.data.substr(0, 20));
    EXPECT_EQ(put("sysop", "sa:addgroup", c.data).kind, c.accepted ? Kind::ok : Kind::reject);
  }
  // The reply carries the full record, 2 + 1 + 29 + 1 + 16000 = 16033 characters. The same
  // comparison after the two refused updates shows that neither changed the title or the list.
  EXPECT_EQ(getgrp("G2"), "G2|" + t29 + "|" + m16000);
  EXPECT_EQ(put("sysop", "sa:updgroup", "G2|" + t29 + "t|").kind, Kind::reject);
  EXPECT_EQ(put("sysop", "sa:updgroup", "G2|T|" + m16000 + "m").kind, Kind::reject);
  EXPECT_EQ(getgrp("G2"), "G2|" + t29 + "|" + m16000);
  // "G2 " differs from the stored id only by its trailing space. It must not be trimmed into a
  // match, so G2 has to be there after the loop.
  for (const char* id : {"GROUPNINE", "", "G 2", "G2 "}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(put("sysop", "sa:delgrp", id).kind, Kind::reject);
  }
  EXPECT_NE(getgrp("G2"), "(rejected)");
}

}  // namespace
}  // namespace korvex::testing
