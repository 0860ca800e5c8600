// The client's text helpers and program-wide routines.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "common/centerwindow.h"
#include "common/help.h"
#include "common/listentry.h"
#include "common/text.h"
#include "common/textlimit.h"

using namespace korve;

// Covers splitting and sorting of list texts, window placement, help calls, the installed help
// file and the byte limit of text boxes. Slots with a "_data" partner run once per row, and the
// widgets are real ones, so the program needs a GUI application.
class CommonTest : public QObject {
  Q_OBJECT

 private slots:
  void items_and_fields_data();
  void items_and_fields();
  void sorted_lists_show_the_first_item_and_keep_the_whole_text();
  void sorted_entries_order_as_texts_compared_without_case();
  void center_window_over_screen_and_owner();
  void center_window_shrinks_to_the_screen_and_stays_on_it();
  void help_calls_carry_context_or_text_by_command_data();
  void help_calls_carry_context_or_text_by_command();
  void help_file_is_installed_when_missing_or_older();
  void text_boxes_limit_utf8_bytes();
};

// Fields are numbered from 0. The count column belongs to the text alone, whatever n asks for, so
// a row may ask for a field that is not there.
void CommonTest::items_and_fields_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("separator");
  QTest::addColumn<int>("n");
  QTest::addColumn<QString>("field");
  QTest::addColumn<int>("count");
  QTest::newRow("first item") << "Title\tG1\tD1\tC:\\A.TXT"
                              << "\t" << 0 << "Title" << 4;
  QTest::newRow("last item") << "Title\tG1\tD1\tC:\\A.TXT"
                             << "\t" << 3 << "C:\\A.TXT" << 4;
  // Two fields are numbered 0 and 1; asking for number 2 gives an empty text and no failure.
  QTest::newRow("past the end") << "Title\tG1"
                                << "\t" << 2 << "" << 2;
  // Each separator starts another field, so two TABs make three fields even with nothing after the
  // last one.
  QTest::newRow("trailing separator ends with an empty field") << "G1\tD1\t"
                                                               << "\t" << 2 << "" << 3;
  QTest::newRow("empty fields in between") << "a\t\tc"
                                           << "\t" << 1 << "" << 3;
  // No separator still means one field, so a count is never 0 here.
  QTest::newRow("empty text") << ""
                              << "\t" << 0 << "" << 1;
  QTest::newRow("group fields split at bar") << "Plans|PLANS|alice\t"
                                             << "|" << 1 << "PLANS" << 3;
  QTest::newRow("a TAB is no field separator for bars") << "a\tb|c"
                                                        << "|" << 0 << "a\tb" << 2;
  // A number below 0 is answered like one past the end, with an empty text.
  QTest::newRow("negative n") << "a\tb"
                              << "\t" << -1 << "" << 2;
}

void CommonTest::items_and_fields() {
  QFETCH(QString, text);
  QFETCH(QString, separator);
  QFETCH(int, n);
  QFETCH(QString, field);
  QFETCH(int, count);
  QCOMPARE(Field(text, n, separator.at(0)), field);
  QCOMPARE(FieldCount(text, separator.at(0)), count);
  // Item is checked as the TAB form of Field, so rows that split at bars leave it out.
  if (separator == "\t") QCOMPARE(Item(text, n), field);
}

void CommonTest::sorted_lists_show_the_first_item_and_keep_the_whole_text() {
  QListWidget list;
  // Sorting is on before the first entry is added, so each addItem places its entry by
  // SortedEntry's comparison. The list owns the entries and deletes them.
  list.setSortingEnabled(true);
  for (const char* text : {"budget\tG\tB", "Roadmap\tG\tR", "Annual\tG\tA", "BUDGET\tG\tC"})
    list.addItem(new SortedEntry(text));
  QStringList shown, whole;
  for (int row = 0; row < list.count(); ++row) {
    shown << list.item(row)->text();
    whole << EntryText(list.item(row));
  }
  // Case does not decide the order, except between entries that differ only in case.
  QCOMPARE(shown, QStringList({"Annual", "budget", "BUDGET", "Roadmap"}));
  // The whole text decides, not just the title shown. Without case the two entries agree up to
  // their last field, where B comes before C, so "budget" stands first; plain character order
  // would put "BUDGET" ahead.
  QCOMPARE(whole.at(1), QString("budget\tG\tB"));
  QCOMPARE(whole.at(2), QString("BUDGET\tG\tC"));
  // A null item, such as the current item of an empty list, gives an empty text.
  QCOMPARE(EntryText(nullptr), QString());
}

// The entries' folded texts must order them exactly as comparing their texts without case
// would, letters beyond ASCII and beyond the Basic Multilingual Plane included.
void CommonTest::sorted_entries_order_as_texts_compared_without_case() {
  // The list mixes case pairs, letters with several related forms, an empty text and one that
  // starts with a TAB. U+FFE0 and U+1F600 order differently by UTF-16 unit than by code point: the
  // first is the smaller code point, yet 0xFFE0 is above 0xD83D, the first unit of the second.
  QStringList texts =
      QString(
          "budget|Budget|BUDGET|budgets||\tG|Zeta|zeta\tA|\u00e9t\u00e9|\u00c9T\u00c9|\u00df|SS|ss|"
          "\u03a3|\u03c3|\u03c2|\u0130|i|\u212a|k|\U00010400x|\U00010428X|\U00010428y|\uffe0|"
          "\U0001f600|Document D00001|document d00002")
          .split('|');
  // Half of a surrogate pair, the same first unit that U+10400 has, placed alone, before an
  // ordinary letter and at the end of a text. Comparing must cope with text that is not valid
  // UTF-16.
  const QChar lone_half(char16_t{0xd801});
  texts << QString(lone_half) << QString(lone_half) + QChar(0xe9) << "a" + QString(lone_half);
  // Every ordered pair is tried, a text with itself included, where "less than" must be false for
  // sorting to work.
  for (const QString& a : texts)
    for (const QString& b : texts) {
      const int folded = a.compare(b, Qt::CaseInsensitive);
      // Case-blind order decides first and plain order breaks ties: "budget" and "Budget" fold
      // alike, then 'B' (66) is below 'b' (98), so "Budget" comes first.
      const bool expected = folded != 0 ? folded < 0 : a < b;
      const SortedEntry first(a), second(b);
      // A wrong result is the opposite of the expected one, which is why the message prints
      // !expected as what came out.
      if ((first < second) != expected)
        QFAIL(qPrintable(QString("\"%1\" < \"%2\" came out %3").arg(a, b).arg(!expected)));
    }
}

void CommonTest::center_window_over_screen_and_owner() {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget window;
  window.resize(200, 100);
  CenterWindow(&window);
  QCOMPARE(window.frameGeometry().center(), area.center());

  QWidget owner;
  // The owner sits 100 pixels in from the corner and is larger than the 200 by 100 window, so
  // centring alone decides the place and no push back onto the screen is needed.
  owner.setGeometry(area.left() + 100, area.top() + 100, 400, 300);
  CenterWindow(&window, &owner);
  // One pixel of difference is allowed because halving whole pixels rounds.
  QVERIFY(qAbs(window.frameGeometry().center().x() - owner.frameGeometry().center().x()) <= 1);
  QVERIFY(qAbs(window.frameGeometry().center().y() - owner.frameGeometry().center().y()) <= 1);
}

void CommonTest::center_window_shrinks_to_the_screen_and_stays_on_it() {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget huge;
  huge.resize(area.width() + 300, area.height() + 200);
  CenterWindow(&huge);
  QVERIFY(huge.frameGeometry().width() <= area.width());
  QVERIFY(huge.frameGeometry().height() <= area.height());
  QVERIFY(area.contains(huge.frameGeometry()));

  // Centred over an owner at the screen's corner, it is pushed back onto the screen.
  QWidget owner;
  // Centring 300 by 200 over this 40 by 40 owner would start 130 pixels left of the area and 80
  // above it, so the window must end up exactly in the corner.
  owner.setGeometry(area.left(), area.top(), 40, 40);
  QWidget window;
  window.resize(300, 200);
  CenterWindow(&window, &owner);
  QCOMPARE(window.frameGeometry().topLeft(), area.topLeft());
}

// The button may carry id 1300 and its window always has 1000. Commands that take a context use
// the button's id or else the window's; the last four rows expect 0 although the button has an id.
void CommonTest::help_calls_carry_context_or_text_by_command_data() {
  QTest::addColumn<int>("command");
  QTest::addColumn<bool>("button_has_context");
  QTest::addColumn<int>("context");
  QTest::newRow("1 with the button's id") << kHelpContext << true << 1300;
  QTest::newRow("1 falls back to the window's id") << kHelpContext << false << 1000;
  QTest::newRow("5 with the button's id") << kHelpSetContents << true << 1300;
  QTest::newRow("8 falls back to the window's id") << kHelpContextPopup << false << 1000;
  QTest::newRow("3 passes 0") << kHelpContents << true << 0;
  QTest::newRow("257 passes no id") << kHelpKey << true << 0;
  QTest::newRow("258 passes no id") << kHelpCommand << true << 0;
  QTest::newRow("261 passes no id") << kHelpPartialKey << true << 0;
}

void CommonTest::help_calls_carry_context_or_text_by_command() {
  QFETCH(int, command);
  QFETCH(bool, button_has_context);
  QFETCH(int, context);
  QWidget window;
  SetHelpContextId(&window, 1000);
  auto* button = new QWidget(&window);
  if (button_has_context) SetHelpContextId(button, 1300);
  QList<HelpCall> calls;
  // The viewer takes the place of real help display and records each call in the local list.
  SetHelpViewer([&](const HelpCall& call) { calls << call; });
  ShowHelp(button, command);
  // The viewer refers to the local list, so it is removed before the checks: a failing QCOMPARE
  // returns at once and would leave it pointing at a list that is gone.
  SetHelpViewer({});
  QCOMPARE(calls.size(), 1);
  // The call names the top-level window, not the button that asked for help.
  QCOMPARE(calls[0].window, &window);
  QCOMPARE(calls[0].command, command);
  QCOMPARE(calls[0].context, context);
  QCOMPARE(calls[0].text, QString());
  QCOMPARE(calls[0].file, HelpFile());
}

// Walks one home folder through four states in order: no help file, a newer one, an older one, a
// current one. Each step relies on the file the step before left behind.
void CommonTest::help_file_is_installed_when_missing_or_older() {
  QTemporaryDir home;
  const QString file = home.path() + "/KORVEX/KORVEX.HLP";
  QVERIFY(SetHelpFile(home.path()));
  QCOMPARE(HelpFile(), file);
  QFile carried(kHelpSource);
  QVERIFY(carried.open(QIODevice::ReadOnly));
  const QByteArray text = carried.readAll();
  // Reads the file anew at each call, and gives an empty text if it is missing, so it can follow
  // every change below.
  auto installed = [&] {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  QCOMPARE(installed(), text);
  QVERIFY(text.contains("<a name=\"ctx1000\">"));

  // A failing QVERIFY in here returns only from the lambda; the test is marked as failed but runs
  // on.
  auto overwrite = [&](const QDateTime& when) {
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("local edit");
    f.flush();  // a later flush would stamp the file again
    f.setFileTime(when, QFileDevice::FileModificationTime);
  };
  const QDateTime carried_time = QFileInfo(kHelpSource).lastModified();
  // The stamp is set one hour after that of the carried file, and further down one hour before it,
  // so the two cases differ only in age while the content is the same "local edit".
  overwrite(carried_time.addSecs(3600));
  QVERIFY(SetHelpFile(home.path()));
  QCOMPARE(installed(), QByteArray("local edit"));  // a newer file stays

  overwrite(carried_time.addSecs(-3600));
  QVERIFY(SetHelpFile(home.path()));
  QCOMPARE(installed(), text);        // an older one is replaced
  QVERIFY(SetHelpFile(home.path()));  // and a current one is left alone

  // A home folder that cannot hold the file is an error with a message.
  QFile blocker(home.path() + "/blocked");
  // A plain file now has the name that would have to be the home folder, so no KORVEX folder can
  // be made below it.
  QVERIFY(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  auto failed = SetHelpFile(home.path() + "/blocked");
  QVERIFY(!failed);
  QVERIFY(!failed.error().message.isEmpty());
}

void CommonTest::text_boxes_limit_utf8_bytes() {
  QLineEdit edit;
  LimitUtf8Length(&edit, 8);
  // Ten one-byte letters are typed and the last two are refused; what was typed before them stays.
  QTest::keyClicks(&edit, "abcdefghij");
  QCOMPARE(edit.text(), QString("abcdefgh"));
  edit.clear();
  // Four two-byte letters fill the eight bytes; typing goes through the validator.
  for (int i = 0; i < 5; ++i) edit.insert(QString::fromUtf8("\xc3\xa9"));
  // The fifth letter would make ten bytes and is refused whole, so no half letter is left. A limit
  // counted in characters would have let all five in.
  QCOMPARE(edit.text(), QString::fromUtf8("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"));
}

// Unlike a guiless main, this one creates the application that the widgets and the screen queries
// need.
QTEST_MAIN(CommonTest)
#include "common_test.moc"
