// The catalogue's texts: each one read from its text and written back, field by field.
#include <QTest>

#include "session/catalogue.h"

using namespace korve;

// QTest runs each test slot once per row of the slot that has the same name plus "_data". QFETCH
// finds a column by its name and type, so a renamed or retyped column has to change in both slots.
class CatalogueTest : public QObject {
  Q_OBJECT

 private slots:
  // An entry's text holds title, group, document and server path, parted by TABs. The fifth
  // expected field is not in the text: FileName() derives it from the path, so "C:\DOCS\MIN.TXT"
  // gives "MIN.TXT". The plain column is what IsPlainFileName says of that derived name.
  void document_list_entries_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("fields");  // title, group, document, path, file name
    QTest::addColumn<bool>("plain");
    QTest::newRow("dos path") << "Minutes\tG1\tD1\tC:\\DOCS\\MIN.TXT"
                              << QStringList{"Minutes", "G1", "D1", "C:\\DOCS\\MIN.TXT", "MIN.TXT"}
                              << true;
    // A forward slash ends a folder as a backslash does, so the name here is "PLAN.DOC" and not
    // the whole path.
    QTest::newRow("slashes") << "Plan\tG1\tD2\tC:/DOCS/PLAN.DOC"
                             << QStringList{"Plan", "G1", "D2", "C:/DOCS/PLAN.DOC", "PLAN.DOC"}
                             << true;
    // The name comes from the server path, not from a title holding "\".
    QTest::newRow("title with a backslash")
        << "A\\B\tG1\tD3\tNOTES.TXT" << QStringList{"A\\B", "G1", "D3", "NOTES.TXT", "NOTES.TXT"}
        << true;
    // The leading TAB stands for an empty title; the group must not move up into its place.
    QTest::newRow("empty title") << "\tG1\tD4\tC:\\X.TXT"
                                 << QStringList{"", "G1", "D4", "C:\\X.TXT", "X.TXT"} << true;
    // A path that ends in a separator leaves an empty name, which does not count as plain.
    QTest::newRow("no name") << "T\tG1\tD5\tC:\\DOCS\\"
                             << QStringList{"T", "G1", "D5", "C:\\DOCS\\", ""} << false;
    // Only the whole names ".." and "." are refused; "my report..txt" in the last row has two dots
    // inside and passes.
    QTest::newRow("dot dot") << "T\tG1\tD6\tC:\\DOCS\\.."
                             << QStringList{"T", "G1", "D6", "C:\\DOCS\\..", ".."} << false;
    QTest::newRow("dot") << "T\tG1\tD7\t." << QStringList{"T", "G1", "D7", ".", "."} << false;
    // Parse and Compose carry the escape character through unchanged; it is IsPlainFileName that
    // turns the name down.
    QTest::newRow("control character")
        << "T\tG1\tD8\tC:\\A\x1b[2J.TXT"
        << QStringList{"T", "G1", "D8", "C:\\A\x1b[2J.TXT", "A\x1b[2J.TXT"} << false;
    QTest::newRow("blanks and dots are plain")
        << "T\tG1\tD9\tC:\\my report..txt"
        << QStringList{"T", "G1", "D9", "C:\\my report..txt", "my report..txt"} << true;
  }

  void document_list_entries() {
    QFETCH(QString, text);
    QFETCH(QStringList, fields);
    QFETCH(bool, plain);
    const DocumentListEntry entry = DocumentListEntry::Parse(text);
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    QCOMPARE((QStringList{entry.title, entry.group_id, entry.document_id, entry.server_path,
                          entry.FileName()}),
             fields);
    // Writing the parsed entry back must give the very text it came from, odd names included.
    QCOMPARE(entry.Compose(), text);
    QCOMPARE(IsPlainFileName(entry.FileName()), plain);
  }

  // A details text has nine fields with a TAB after each, the last one too, and Compose has to
  // write that final TAB again.
  void details_replies_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("date_time");
    QTest::newRow("stored")
        << "G1\tD1\tMinutes\tOf May\tmeet\tC:\\M.TXT\talice\t05/01/24\t09:30:00\t"
        << QStringList{"G1",        "D1",    "Minutes",  "Of May",  "meet",
                       "C:\\M.TXT", "alice", "05/01/24", "09:30:00"}
        << "05/01/24 - 09:30:00";
    // The four TABs after the path end the path itself and three empty fields: who modified it,
    // the date and the time.
    QTest::newRow("never stored") << "G1\tD2\tNew\t\t\tC:\\N.TXT\t\t\t\t"
                                  << QStringList{"G1", "D2", "New", "", "", "C:\\N.TXT", "", "", ""}
                                  << "NEVER";
    // A date made of blanks counts as no date even though a time is present, so the text is
    // "NEVER". The fields themselves keep the blanks and the time, or Compose could not restore
    // the text.
    QTest::newRow("blank date") << "G1\tD3\t\t\t\t\t\t  \t00:00:00\t"
                                << QStringList{"G1", "D3", "", "", "", "", "", "  ", "00:00:00"}
                                << "NEVER";
  }

  void details_replies() {
    QFETCH(QString, text);
    QFETCH(QStringList, fields);
    QFETCH(QString, date_time);
    const DocumentDetails d = DocumentDetails::Parse(text);
    QCOMPARE((QStringList{d.group_id, d.document_id, d.title, d.description, d.keywords,
                          d.server_path, d.modified_by, d.date, d.time}),
             fields);
    QCOMPARE(d.DateTimeText(), date_time);
    QCOMPARE(d.Compose(), text);
  }

  // Here the composed text has its own column, because Parse accepts shorter and longer texts than
  // the six fields Compose writes.
  void document_data_texts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("composed");
    QTest::newRow("whole") << "G1\tD1\tTitle\tDesc\tkey words\tC:\\D.TXT"
                           << QStringList{"G1", "D1", "Title", "Desc", "key words", "C:\\D.TXT"}
                           << "G1\tD1\tTitle\tDesc\tkey words\tC:\\D.TXT";
    // One field goes in and six come out: the five missing ones are written as empty, which makes
    // five TABs after "G1".
    QTest::newRow("a new document: the group id alone")
        << "G1" << QStringList{"G1", "", "", "", "", ""} << "G1\t\t\t\t\t";
    // User, date, time and the final TAB lie beyond the sixth field and are dropped, so a details
    // reply can be parsed directly as document data.
    QTest::newRow("a details reply: its first six fields")
        << "G1\tD1\tT\tDe\tK\tC:\\D.TXT\talice\t05/01/24\t09:30:00\t"
        << QStringList{"G1", "D1", "T", "De", "K", "C:\\D.TXT"} << "G1\tD1\tT\tDe\tK\tC:\\D.TXT";
    // Ids are not trimmed; " G1" and "G1" stay different texts.
    QTest::newRow("blanks kept") << " G1\t D1 \t\t\t\t"
                                 << QStringList{" G1", " D1 ", "", "", "", ""}
                                 << " G1\t D1 \t\t\t\t";
  }

  void document_data_texts() {
    QFETCH(QString, text);
    QFETCH(QStringList, fields);
    QFETCH(QString, composed);
    const DocumentData d = DocumentData::Parse(text);
    QCOMPARE(
        (QStringList{d.group_id, d.document_id, d.title, d.description, d.keywords, d.server_path}),
        fields);
    QCOMPARE(d.Compose(), composed);
    // The list entry puts the title first and leaves out description and keywords: the "whole" row
    // gives "Title", "G1", "D1", "C:\D.TXT".
    QCOMPARE(d.ListEntry().Compose(),
             d.title + "\t" + d.group_id + "\t" + d.document_id + "\t" + d.server_path);
  }

  // A group's text is id, title and members parted by bars, with a TAB after each member inside
  // the last part.
  void group_data_texts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("members");
    QTest::addColumn<QString>("composed");
    QTest::newRow("members") << "G1|Plans|alice\tbob\t"
                             << "G1"
                             << "Plans" << QStringList{"alice", "bob"} << "G1|Plans|alice\tbob\t";
    // The final TAB may be missing on input, but Compose writes it. When it is there, it must not
    // produce an extra empty member, as the row above shows.
    QTest::newRow("no final tab") << "G1|Plans|alice\tbob"
                                  << "G1"
                                  << "Plans" << QStringList{"alice", "bob"}
                                  << "G1|Plans|alice\tbob\t";
    // An empty member part means an empty list, not a list with one empty name.
    QTest::newRow("no members") << "G1|Plans|"
                                << "G1"
                                << "Plans" << QStringList{} << "G1|Plans|";
    // Missing parts read as empty, and Compose still writes both bars.
    QTest::newRow("id alone") << "G1"
                              << "G1"
                              << "" << QStringList{} << "G1||";
    // Blanks neither separate members nor get trimmed: "a b" is one member.
    QTest::newRow("titles and ids with blanks")
        << "G 1| My plans |a b\t"
        << "G 1"
        << " My plans " << QStringList{"a b"} << "G 1| My plans |a b\t";
  }

  void group_data_texts() {
    QFETCH(QString, text);
    QFETCH(QString, id);
    QFETCH(QString, title);
    QFETCH(QStringList, members);
    QFETCH(QString, composed);
    const GroupData g = GroupData::Parse(text);
    QCOMPARE(g.group_id, id);
    QCOMPARE(g.title, title);
    QCOMPARE(g.members, members);
    QCOMPARE(g.Compose(), composed);
  }

  // What would start another field or member, or break a line, does not fit; "|" only
  // separates group fields.
  void fields_that_fit_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("document");
    QTest::addColumn<bool>("group");
    QTest::newRow("plain") << "Roadmap 2027 (draft)" << true << true;
    QTest::newRow("empty") << "" << true << true;
    // In a group's text "a|b" would read back as two fields, while document texts split at TABs
    // only.
    QTest::newRow("bar") << "a|b" << true << false;
    QTest::newRow("tab") << "a\tb" << false << false;
    QTest::newRow("cr") << "a\rb" << false << false;
    // The line feed is the last character here, so the end of the text is checked as well as its
    // middle.
    QTest::newRow("lf") << "a\n" << false << false;
    QTest::newRow("backslash and non-ASCII") << "C:\\DOCS\\été.TXT" << true << true;
  }

  void fields_that_fit() {
    QFETCH(QString, text);
    QFETCH(bool, document);
    QFETCH(bool, group);
    QCOMPARE(FitsDocumentField(text), document);
    QCOMPARE(FitsGroupField(text), group);
  }

  void user_ids_compare_as_the_host_compares_them() {
    QVERIFY(SameUserId("alice", "ALICE"));
    QVERIFY(SameUserId("Bob.Smith-2", "bob.smith-2"));
    // A trailing blank makes another user id; nothing is trimmed before comparing.
    QVERIFY(!SameUserId("alice", "alice "));
    QVERIFY(!SameUserId("alice", "alicia"));
    // The host folds ASCII letters only.
    QVERIFY(!SameUserId(QString::fromUtf8("émile"), QString::fromUtf8("Émile")));
    // The first letter is the same on both sides and only the ASCII letters after it differ in
    // case, so the ids match.
    QVERIFY(SameUserId(QString::fromUtf8("émile"), QString::fromUtf8("éMILE")));
  }
};

// These tests make no widgets, so the program runs without a GUI application or a display.
QTEST_GUILESS_MAIN(CatalogueTest)
#include "catalogue_test.moc"
