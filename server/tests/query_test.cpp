// Document details and listings, group listing and details, and the access check that
// guards them.
#include "korvex_fixture.h"

namespace korvex::testing {
namespace {

// ALPHA: alice and bob, three documents (one with an empty title); BETA: bob, his list
// without the final TAB; EMPTY: nobody; ZETA: names that only begin like carol's. Documents of
// ORPHAN have no group record.
class QueryTest : public KorvexTest {
 protected:
  QueryTest() {
    add_group("ALPHA", "Alpha docs", "alice\tbob\t");
    add_group("BETA", "Beta docs", "bob");
    add_group("EMPTY", "Nobody", "");
    add_group("ZETA", "Zeta docs", "carolyn\tdave\t");
    add_document("ALPHA", "D1", "First", "C:\\A\\D1.TXT");
    add_document("ALPHA", "D2", "", "C:\\A\\D2.TXT");
    add_document("ALPHA", "D3", "Third", "C:\\A\\D3.TXT");
    add_document("BETA", "A0", "Beta first", "C:\\B\\A0.TXT");
    add_document("BETA", "D1", "Beta one", "C:\\B\\D1.TXT");
    add_document("ORPHAN", "O1", "Orphan", "C:\\O\\O1.TXT");
  }
};

TEST_F(QueryTest, DocinfoOfNeverStoredDocumentHasEmptyModifierDateAndTime) {
  Answer a = query("alice", "sa:docinfo ALPHA D1");
  ASSERT_EQ(a.kind, Kind::reply);
  EXPECT_EQ(a.text, "ALPHA\tD1\tFirst\tdesc\tkw\tC:\\A\\D1.TXT\t\t\t\t");
  EXPECT_EQ(a.tag, "t");
}

TEST_F(QueryTest, DocinfoFindsTheDocumentOfTheNamedGroup) {
  EXPECT_EQ(docinfo("BETA", "D1"), "BETA\tD1\tBeta one\tdesc\tkw\tC:\\B\\D1.TXT\t\t\t\t");
}

TEST_F(QueryTest, DocinfoRejections) {
  struct Case {
    const char* user;
    const char* text;
  };
  for (const Case& c : {
           Case{"alice", "sa:docinfo ALPHA D9"},          // no such document
           Case{"sysop", "sa:docinfo NOGROUP D1"},        // no such group, no document
           Case{"alice", "sa:docinfo ALPHA"},             // document id missing
           Case{"alice", "sa:docinfo ALPHA D1xxxxxxxx"},  // longer than an id
           Case{"carol", "sa:docinfo ALPHA D1"},          // not a member
           Case{"alice", "sa:docinfo ORPHAN O1"},         // no group record: key holders only
           Case{"carol", "sa:docinfo BETA D1"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(query(c.user, c.text).kind, Kind::reject);
  }
  EXPECT_EQ(query("sysop", "sa:docinfo ORPHAN O1").kind, Kind::reply);
}

// Requests served one after another in one host, each answered from nothing of the one
// before: the host reuses what a request answered at once leaves behind.
TEST_F(QueryTest, EachAnswerStandsAloneInASequence) {
  struct Case {
    const char* user;
    const char* text;
    Kind kind;
    const char* tag;
    const char* reply;
  };
  for (const Case& c : {
           Case{"alice", "sa:doclist ALPHA D1", Kind::reply, "doclist ALPHA D2",
                "\tALPHA\tD2\tC:\\A\\D2.TXT"},
           Case{"alice", "sa:docinfo ALPHA D9", Kind::reject, "", ""},
           Case{"bob", "sa:docinfo BETA D1", Kind::reply, "t",
                "BETA\tD1\tBeta one\tdesc\tkw\tC:\\B\\D1.TXT\t\t\t\t"},
           Case{"carol", "sa:docinfo BETA D1", Kind::reject, "", ""},
           Case{"alice", "sa:doclist ALPHA D3", Kind::reject, "", ""},
           Case{"bob", "sa:getgrp BETA", Kind::reply, "t", "BETA|Beta docs|bob"},
           Case{"alice", "sa:docinfo ALPHA D2", Kind::reply, "t",
                "ALPHA\tD2\t\tdesc\tkw\tC:\\A\\D2.TXT\t\t\t\t"},
       }) {
    SCOPED_TRACE(c.text);
    Answer a = query(c.user, c.text);
    EXPECT_EQ(a.kind, c.kind);
    if (c.kind != Kind::reply) continue;
    EXPECT_EQ(a.tag, c.tag);
    EXPECT_EQ(a.text, c.reply);
  }
}

TEST_F(QueryTest, DoclistListsTheGroupInOrderAndNoFurther) {
  EXPECT_EQ(
      listing("alice", "sa:doclist ALPHA"),
      (std::vector<std::string>{"First\tALPHA\tD1\tC:\\A\\D1.TXT", "\tALPHA\tD2\tC:\\A\\D2.TXT",
                                "Third\tALPHA\tD3\tC:\\A\\D3.TXT"}));
}

TEST_F(QueryTest, DoclistTagNamesTheDocumentJustListed) {
  Answer a = query("alice", "sa:doclist ALPHA D1");
  ASSERT_EQ(a.kind, Kind::reply);
  EXPECT_EQ(a.tag, "doclist ALPHA D2");
  EXPECT_EQ(a.text, "\tALPHA\tD2\tC:\\A\\D2.TXT");
}

TEST_F(QueryTest, DoclistEnds) {
  for (const char* text : {"sa:doclist ALPHA D3",   // past the last; BETA follows
                           "sa:doclist ALPHA ZZZ",  // after a name that is no document
                           "sa:doclist EMPTY",      // a group without documents
                           "sa:doclist ORPHAN O1"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(query("sysop", text).kind, Kind::reject);
  }
}

TEST_F(QueryTest, DoclistIsGuardedByTheGroupsAccessCheck) {
  EXPECT_EQ(query("carol", "sa:doclist ALPHA").kind, Kind::reject);
  EXPECT_EQ(query("alice", "sa:doclist ORPHAN").kind, Kind::reject);
  EXPECT_EQ(listing("sysop", "sa:doclist ORPHAN"),
            std::vector<std::string>{"Orphan\tORPHAN\tO1\tC:\\O\\O1.TXT"});
  EXPECT_EQ(query("alice", "sa:doclist ALPHA D1xxxxxxx").kind, Kind::reject);
}

TEST_F(QueryTest, GrplstGivesEachUserTheGroupsTheyMayUse) {
  EXPECT_EQ(listing("alice", "sa:grplst"), std::vector<std::string>{"Alpha docs|ALPHA"});
  // A member list without its final TAB names the same members.
  EXPECT_EQ(listing("bob", "sa:grplst"),
            (std::vector<std::string>{"Alpha docs|ALPHA", "Beta docs|BETA"}));
  EXPECT_TRUE(listing("carol", "sa:grplst").empty());
}

TEST_F(QueryTest, GrplstGivesTheKeyHolderEveryGroupInOrder) {
  auto entries = host_.list("sysop", "sa:grplst");
  ASSERT_EQ(entries.size(), 4u);
  const char* ids[] = {"ALPHA", "BETA", "EMPTY", "ZETA"};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].tag, std::string("grplst ") + ids[i]);
    EXPECT_TRUE(entries[i].text.ends_with(std::string("|") + ids[i])) << entries[i].text;
  }
  EXPECT_EQ(entries[2].text, "Nobody|EMPTY");
}

// A user's group listing keeps its position in the user's work area: a second listing of
// the same session, begun while the first still steps, takes it over. The first ends with a
// rejection and the second lists from its own start, missing nothing.
TEST_F(QueryTest, ASecondGrplstOfOneSessionTakesOverTheFirst) {
  auto session = host_.host().open_session("bob");
  ASSERT_TRUE(session) << session.error().message;
  std::vector<std::string> answers(2);
  for (std::string& answer : answers) {
    pw::host::Request request;
    request.app = "KORVEX";
    request.text = "sa:grplst";
    host_.host().submit(*session, std::move(request), [&answer](const pw::host::Answer& a) {
      answer = a.kind == pw::host::Answer::Kind::reply ? a.text : "(rejected)";
    });
  }
  auto& loop = host_.host().loop();
  loop.restart();
  while ((answers[0].empty() || answers[1].empty()) && loop.run_one() > 0) {
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"(rejected)", "Alpha docs|ALPHA"}));
}

TEST_F(QueryTest, GrplstGoesOnAfterTheGivenGroup) {
  EXPECT_EQ(listing("bob", "sa:grplst ALPHA"), std::vector<std::string>{"Beta docs|BETA"});
  EXPECT_EQ(query("bob", "sa:grplst BETA").kind, Kind::reject);
  EXPECT_EQ(query("sysop", "sa:grplst ALPHAxxxxx").kind, Kind::reject);
}

TEST_F(QueryTest, GetgrpGivesIdTitleAndMembersAsStored) {
  EXPECT_EQ(query("alice", "sa:getgrp ALPHA").text, "ALPHA|Alpha docs|alice\tbob\t");
  EXPECT_EQ(query("bob", "sa:getgrp BETA").text, "BETA|Beta docs|bob");
  EXPECT_EQ(query("sysop", "sa:getgrp EMPTY").text, "EMPTY|Nobody|");
}

TEST_F(QueryTest, GetgrpRejections) {
  struct Case {
    const char* user;
    const char* text;
  };
  for (const Case& c : {Case{"sysop", "sa:getgrp NOGROUP"}, Case{"sysop", "sa:getgrp"},
                        Case{"carol", "sa:getgrp ALPHA"}, Case{"alice", "sa:getgrp BETA"},
                        Case{"sysop", "sa:getgrp ALPHAxxxx"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(query(c.user, c.text).kind, Kind::reject);
  }
}

// Members pass by their list (each id compared whole), the key holder everywhere, everyone
// else nowhere.
TEST_F(QueryTest, AccessCheckWithAndWithoutTheKey) {
  struct Case {
    const char* user;
    const char* group;
    bool passes;
  };
  for (const Case& c :
       {Case{"alice", "ALPHA", true}, Case{"bob", "ALPHA", true}, Case{"bob", "BETA", true},
        Case{"alice", "BETA", false}, Case{"carol", "ZETA", false}, Case{"bob", "EMPTY", false},
        Case{"sysop", "EMPTY", true}, Case{"sysop", "ZETA", true}}) {
    SCOPED_TRACE(std::string(c.user) + " " + c.group);
    const Kind expected = c.passes ? Kind::reply : Kind::reject;
    EXPECT_EQ(query(c.user, std::string("sa:getgrp ") + c.group).kind, expected);
  }
}

}  // namespace
}  // namespace korvex::testing
