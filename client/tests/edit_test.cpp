// Edit from the main window against a real penwright-host, with a real program started by the
// client (korve_edit_child, copied afresh for each case so that no other case's processes
// count as the same program): the waiting window, the association or the default editor with
// its question, what reached the host, every message, and the mends (a folder per document
// with encoded ids, a store by someone else meanwhile, a program that hands the file over and
// returns at once, Cancel before the program starts).
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "client_fixture.h"
#include "common/documentfolder.h"
#include "common/text.h"
#include "session/records.h"
#include "windows/formassociate.h"
#include "windows/formrunfile.h"

using namespace korve;
using namespace korve::testing;

namespace {

// Milliseconds, as Qt's waiting helpers count. It is an upper bound: a wait ends as soon as its
// condition holds, so a passing run does not spend these twenty seconds.
constexpr int kWait = 20000;

// What the waiting window showed, and what the main window was meanwhile.
struct Waiting {
  QString message;
  bool main_minimized = false;
  // Stays false when Edit's handler for the waiting window did not run;
  // document_not_on_the_server_says_so relies on that to tell that no such window came up.
  bool seen = false;
};

// A message's text without its blanks: the box breaks a long path where it must, and the test
// sees the break as a blank.
QString Unwrapped(QString text) {
  // Takes out U+0020 and nothing else, so "for the file" becomes "forthefile" while a tab or line
  // break would still count. The expected text has to go through here too, as its own blanks
  // between words would otherwise fail the comparison.
  return text.remove(u' ');
}

// Reads a filled pnlMessage as the sign of the launch. Edit uses it as the condition its handler
// waits for, so that a `during` step does not act on a window that is still empty.
bool Launched(QWidget* window) {
  return !Child<QLabel>(window, "pnlMessage")->text().isEmpty();
}

}  // namespace

// One host serves nearly all cases and is filled once in initTestCase, while init and cleanup give
// a new client to each case and each data row. What a case stores stays on the host for the rest
// of the run, so cases that store or check for an untouched file work on documents of their own.
// Most cases write an association or set a default editor, choose a document, register answers for
// the boxes they expect, and press Edit last, because the press returns when the edit is over.
class EditTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void changed_file_is_stored_and_the_main_window_shows_the_new_modifier();
  void file_left_unchanged_is_not_stored();
  void cancel_or_closing_the_window_stores_nothing_data();
  void cancel_or_closing_the_window_stores_nothing();
  void no_association_asks_before_the_default_editor_data();
  void no_association_asks_before_the_default_editor();
  void association_chosen_in_the_question_is_found_by_the_next_edit();
  void default_editor_starts_without_the_question_when_not_wanted_data();
  void default_editor_starts_without_the_question_when_not_wanted();
  void program_that_cannot_start_gives_the_win_ini_message_data();
  void program_that_cannot_start_gives_the_win_ini_message();
  void edit_without_a_chosen_document_asks_for_one();
  void file_name_that_is_not_plain_stops_before_any_request();
  void document_not_on_the_server_says_so();
  void two_documents_with_one_file_name_keep_their_own_copies();
  void ids_that_are_not_plain_names_are_encoded_for_the_folder_data();
  void ids_that_are_not_plain_names_are_encoded_for_the_folder();
  void store_by_someone_else_meanwhile_asks_before_replacing_data();
  void store_by_someone_else_meanwhile_asks_before_replacing();
  void program_that_returns_at_once_waits_for_done_data();
  void program_that_returns_at_once_waits_for_done();
  void session_ended_by_the_host_during_an_edit_leaves_the_program_closed();

 private:
  void AddDocument(const QString& group, const QString& id, const QString& server_path,
                   const QByteArray& content);
  // A fresh copy of the test program; its command with `words` after it.
  QString Editor(const QStringList& words);
  // Gives a path that does not exist yet, so a program started with it keeps waiting until the
  // test writes the file. The counter is shared with Editor, so one case can get go-1 and then
  // program-2, and no name comes twice in dir_.
  QString Go() { return dir_.path() + QString("/go-%1").arg(++files_); }
  void Associate(const QString& extension, const QString& command);
  void SetDefaultEditor(const QString& command, bool warn);
  // The host keeps its drive C under drives/C of its data folder: KEPT.TXT here is
  // C:\DOCS\KEPT.TXT to the host. A name may carry a subfolder, as in TWO/SAME.TXT.
  QString HostFile(const QString& name) const {
    return host_->DataDir() + "/drives/C/DOCS/" + name;
  }
  QString Copy(const QString& group, const QString& id, const QString& name) const {
    return DocumentCopyPath(client_.home, group, id, name);
  }
  // Presses Edit; `during` acts on the waiting window once its program has been launched.
  Waiting Edit(std::function<void(QWidget*)> during = {});
  // Every file and folder under the documents folder.
  QStringList Copies() const {
    QStringList found;
    QDirIterator it(DocumentsFolder(client_.home), QDir::AllEntries | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next();
    // Directory iteration promises no order, and callers compare the list from before an edit with
    // the one from after it.
    found.sort();
    return found;
  }
  // Asks the host itself, not the client's panel, so it proves what was really stored. Item 6 is
  // the name of the last one to store the document and is empty while nobody has. The group is
  // fixed to PLANS; documents of other groups need HostDetails directly.
  QString Modifier(const QString& id) const {
    return Item(HostDetails(*host_, "alice", "PLANS", id), 6);
  }

  // Created once in initTestCase and kept for the whole run, with the changes that earlier cases
  // stored.
  std::unique_ptr<TestHost> host_;
  // Holds the program copies, the go files and the other files the cases write; Qt removes it with
  // the test object.
  QTemporaryDir dir_;
  int files_ = 0;
  Client client_;
};

// Registers the document as sysop and, when there is content, lays the file where the host looks
// for it. The record is separated by tabs, so no argument may contain one. A QVERIFY that fails
// here leaves this function alone: the caller goes on, with the failure already recorded.
void EditTest::AddDocument(const QString& group, const QString& id, const QString& server_path,
                           const QByteArray& content) {
  QVERIFY(host_->Put("sysop", "sa:adddoc",
                     group + "\t" + id + "\tTitle of " + id + "\tdesc\tkeys\t" + server_path));
  // Null is not the same as empty: `{}` registers a document without a file behind it, while ""
  // would create an empty file.
  if (content.isNull()) return;
  // Drops the three characters of "C:\" and turns the separators: C:\DOCS\ONE\SAME.TXT becomes
  // DOCS/ONE/SAME.TXT. A path on another drive would still land under drives/C.
  QString file = server_path.mid(3).replace(u'\\', u'/');
  QVERIFY(WriteFile(host_->DataDir() + "/drives/C/" + file, content));
}

void EditTest::initTestCase() {
  host_ = std::make_unique<TestHost>();
  TestHost& h = *host_;
  QVERIFY(h.AddUser("sysop", "sysop-pw", true));
  QVERIFY(h.AddUser("alice", "alice-pw", false));
  QVERIFY(h.AddUser("bob", "bob-pw", false));
  // Members are a list with a tab after each name. bob is in PLANS so that a later case can store
  // a document there under his name.
  QVERIFY(h.Put("sysop", "sa:addgroup", "PLANS|Project plans|alice\tbob\t"));
  QVERIFY(h.Put("sysop", "sa:addgroup", "..|Dots|alice\t"));
  // The ids double as file names and content: KEPT is C:\DOCS\KEPT.TXT with the text "KEPT text".
  // Cases build their expected paths and bytes from that pattern, so a new id here needs no
  // further table.
  for (const char* id :
       {"CHANGED", "KEPT", "CANCEL1", "CANCEL2", "CANCEL3", "ASKNO", "ASKCAN", "ASKYESC", "ASSOC",
        "NOWARN", "NOSTART1", "NOSTART2", "LOSTYES", "LOSTNO", "EARLYC", "EARLYU"})
    AddDocument("PLANS", id, QString("C:\\DOCS\\%1.TXT").arg(id), QByteArray(id) + " text\n");
  AddDocument("PLANS", "NOEXT", "C:\\DOCS\\README", "no extension\n");
  AddDocument("PLANS", "SAME1", "C:\\DOCS\\ONE\\SAME.TXT", "first\n");
  AddDocument("PLANS", "SAME2", "C:\\DOCS\\TWO\\SAME.TXT", "second\n");
  // The last part of this path is "..", which is no file name; the record exists to make the
  // client refuse it.
  AddDocument("PLANS", "DOTDOT", "C:\\DOCS\\..", {});
  // Known to the host but without a file, so the record can be chosen and the fetch then finds
  // nothing.
  AddDocument("PLANS", "NOFILE", "C:\\DOCS\\NOFILE.TXT", {});
  AddDocument("..", "A/B", "C:\\DOTS\\AB.TXT", "a slash\n");
  AddDocument("..", "%2F", "C:\\DOTS\\P2F.TXT", "a percent\n");
  QVERIFY(h.Serve());
  QVERIFY(h.StoreToken("alice", "alice", "alice-pw"));
  QVERIFY(h.StoreToken("bob", "bob", "bob-pw"));
}

void EditTest::init() {
  client_ = StartClient(*host_, "alice");
  QVERIFY(client_.loaded);
  // Clears associations, so a case has those it writes itself, and a case that expects no
  // association can check afterwards that the file was not created.
  QFile::remove(client_.WinIni());
}

void EditTest::cleanup() {
  // The window goes first, while the library is still there for whatever its destructor does.
  client_.window.reset();
  client_.library.reset();
}

// Returns the command without the document: Associate adds the "^" part for it, and a default
// editor command is given as it is. Editor({"keep-after", go}) yields the path of a new copy, then
// keep-after, then the go file, which matches the order in which korve_edit_child reads its
// arguments. The copy is called "editor" in a numbered folder, and that name turns up in the
// message checked by program_that_returns_at_once_waits_for_done.
QString EditTest::Editor(const QStringList& words) {
  const QString folder = dir_.path() + QString("/program-%1").arg(++files_);
  QDir().mkpath(folder);
  const QString copy = folder + "/editor";
  const QString child =
      QFileInfo(QCoreApplication::applicationFilePath()).path() + "/korve_edit_child";
  // QVERIFY returns without a value and so cannot be used in a function that returns a string.
  // qFatal ends the whole run instead, since without the program no case would mean anything.
  if (!QFile::copy(child, copy)) qFatal("cannot copy %s", qPrintable(child));
  QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QString command = CommandWord(copy);
  for (const QString& word : words) command += " " + CommandWord(word);
  return command;
}

// Writes a complete [Extensions] section with a single entry, such as TXT=<command> ^.TXT, in
// which "^" marks the place of the document's path without its extension. It acts on client_, so a
// case with a client of its own has to write its WIN.INI itself.
void EditTest::Associate(const QString& extension, const QString& command) {
  QVERIFY(WriteFile(
      client_.WinIni(),
      ("[Extensions]\n" + extension + "=" + command + " ^." + extension + "\n").toUtf8()));
}

// Changes the settings of the running session through client_.window, so it has to be called after
// init has started the client. In WarnDefault, -1 means that the question is wanted and 0 that it
// is not.
void EditTest::SetDefaultEditor(const QString& command, bool warn) {
  SettingsRecord& settings = client_.window->session().Settings();
  SetDefaultEditorText(settings, command.toStdString());
  settings.WarnDefault = warn ? -1 : 0;
}

Waiting EditTest::Edit(std::function<void(QWidget*)> during) {
  Waiting waiting;
  // The handler has to be registered before the click, because the click does not return while the
  // waiting window is open. With `during` it is held back until Launched is true; without it the
  // message may be recorded before the program has started.
  Pending watch(AnswerModal(
      "formRunFile",
      [&, during](QWidget* window) {
        waiting.seen = true;
        waiting.message = Child<QLabel>(window, "pnlMessage")->text();
        // Has to be read in here: by the time the click returns, the main window is expected to be
        // restored.
        waiting.main_minimized = client_.window->isMinimized();
        if (during) during(window);
      },
      during ? std::function<bool(QWidget*)>(&Launched) : std::function<bool(QWidget*)>()));
  client_.Click("btnEditDocument");
  return waiting;
}

void EditTest::changed_file_is_stored_and_the_main_window_shows_the_new_modifier() {
  const QString go = Go();
  Associate("TXT", Editor({"change-after", go}));
  QVERIFY(client_.Choose("PLANS", "CHANGED"));
  const QString modifier_before = client_.Panel("pnlLastUpdatedBy");
  SeenBox seen;
  Pending done(AnswerMessageBox("okbut", &seen));
  // The panel shows whole seconds. A store at 12:00:05.8 reads as 12:00:05, which would lie before
  // a start taken at 12:00:05.3; the second taken off here covers that.
  const QDateTime start = QDateTime::currentDateTime().addSecs(-1);
  // The program has been waiting for this file, so the document changes only after the window's
  // message and the minimized main window have been recorded.
  const Waiting waiting = Edit([&](QWidget*) { WriteFile(go, ""); });
  const QDateTime end = QDateTime::currentDateTime().addSecs(1);
  QVERIFY(waiting.seen);
  QCOMPARE(waiting.message,
           QString("Launching editor now.  When you are done editing the document, save it, and "
                   "exit the application.  Penwright will automatically update the document on "
                   "the server.\r\n\r\nIf you would like to abort the pending document update, "
                   "press Cancel."));
  QVERIFY(waiting.main_minimized);
  QVERIFY(!client_.window->isMinimized());
  QCOMPARE(seen.text, QString("Document updated successfully!"));
  QCOMPARE(seen.title, QString("Update"));
  // What reached the host: the changed copy, stored by alice.
  const QByteArray stored = "CHANGED text\nchanged by the editor\n";
  QCOMPARE(ReadFile(HostFile("CHANGED.TXT")), stored);
  QCOMPARE(ReadFile(Copy("PLANS", "CHANGED", "CHANGED.TXT")), stored);
  QCOMPARE(modifier_before, QString());
  QCOMPARE(Modifier("CHANGED"), QString("alice"));
  QCOMPARE(client_.Panel("pnlLastUpdatedBy"), QString("alice"));
  const QString shown = client_.Panel("pnlDateTime");
  QVERIFY2(
      QRegularExpression("^\\d\\d/\\d\\d/\\d\\d - \\d\\d:\\d\\d:\\d\\d$").match(shown).hasMatch(),
      qPrintable(shown));
  // Qt reads a two-digit year as 19yy, so 30 becomes 1930; adding a hundred years gives the 2030
  // that was meant.
  const QDateTime when = QDateTime::fromString(shown, "MM/dd/yy - HH:mm:ss").addYears(100);
  QVERIFY2(when >= start && when <= end, qPrintable(shown));
}

void EditTest::file_left_unchanged_is_not_stored() {
  const QString go = Go();
  Associate("TXT", Editor({"keep-after", go}));
  QVERIFY(client_.Choose("PLANS", "KEPT"));
  SeenBox seen;
  // No box is expected. If one came, this would answer it, so the case would fail on the count
  // below instead of hanging in a modal box.
  Pending no_message(AnswerMessageBox("okbut", &seen));
  // Past the first two seconds a program that ends without a change is simply done.
  Edit([&](QWidget*) {
    // The margin puts the program's end clearly past the early-return limit. An earlier end would
    // make the client take it for a program that handed the file over, and wait for Done.
    QTest::qWait(kEarlyReturnMs + 300);
    WriteFile(go, "");
  });
  QCOMPARE(seen.count, 0);
  QCOMPARE(Modifier("KEPT"), QString());
  QCOMPARE(client_.Panel("pnlDateTime"), QString("NEVER"));
}

void EditTest::cancel_or_closing_the_window_stores_nothing_data() {
  QTest::addColumn<QString>("document");
  QTest::addColumn<QString>("how");
  QTest::newRow("Cancel during the wait") << "CANCEL1"
                                          << "cancel";
  QTest::newRow("the window closed during the wait") << "CANCEL2"
                                                     << "close";
  QTest::newRow("Cancel before the program starts") << "CANCEL3"
                                                    << "early";
}

void EditTest::cancel_or_closing_the_window_stores_nothing() {
  QFETCH(QString, document);
  QFETCH(QString, how);
  const QString go = Go();
  // The program changes the file only once the wait has been called off.
  Associate("TXT", Editor({how == "early" ? "change" : "change-after", go}));
  QVERIFY(client_.Choose("PLANS", document));
  SeenBox seen;
  Pending no_message(AnswerMessageBox("okbut", &seen));
  // Registered without a condition, so Cancel is not held back until Launched is true. In the
  // other rows there is no answer to give and Edit's own handler does the cancelling.
  Pending early(how != "early" ? nullptr : AnswerModal("formRunFile", [](QWidget* window) {
    Child<QPushButton>(window, "btnCance")->click();
  }));
  const Waiting waiting =
      Edit(how == "early" ? std::function<void(QWidget*)>() : [&](QWidget* window) {
        if (how == "cancel")
          Child<QPushButton>(window, "btnCance")->click();
        else
          window->close();
        // Frees the program after the window has been called off. Its change therefore reaches the
        // client's copy when no edit is waiting for it any more.
        WriteFile(go, "");
      });
  QVERIFY(waiting.seen);
  const QString copy = Copy("PLANS", document, document + ".TXT");
  if (how == "early") {
    // No program was started: the copy stays as it was fetched.
    QTest::qWait(300);
    QCOMPARE(ReadFile(copy), QByteArray(document.toLatin1() + " text\n"));
  } else {
    // The client no longer waits for the program, so the test must. Without this the host's file
    // could be checked before there was any change to store, and the check would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(ReadFile(copy).endsWith("changed by the editor\n"), kWait);
  }
  QCOMPARE(seen.count, 0);
  QCOMPARE(ReadFile(HostFile(document + ".TXT")), QByteArray(document.toLatin1() + " text\n"));
  QCOMPARE(Modifier(document), QString());
  QCOMPARE(client_.Panel("pnlLastUpdatedBy"), QString());
  QVERIFY(!client_.window->isMinimized());
}

void EditTest::no_association_asks_before_the_default_editor_data() {
  QTest::addColumn<QString>("document");
  QTest::addColumn<QString>("answer");
  QTest::addColumn<bool>("stored");
  QTest::newRow("No: the default editor") << "ASKNO"
                                          << "nobut" << true;
  QTest::newRow("Cancel: nothing starts") << "ASKCAN"
                                          << "cancbut" << false;
  QTest::newRow("Yes, then Cancel in the associations: nothing starts") << "ASKYESC"
                                                                        << "yesbut" << false;
}

void EditTest::no_association_asks_before_the_default_editor() {
  QFETCH(QString, document);
  QFETCH(QString, answer);
  QFETCH(bool, stored);
  const QString editor = Editor({"change"});
  SetDefaultEditor(editor, true);
  QVERIFY(client_.Choose("PLANS", document));
  SeenBox question, done;
  const QByteArray button = answer.toLatin1();  // the answer keeps its pointer
  // Each of the three answers picks its box or window by name or text. Only the row that answers
  // Yes opens the associations, and only the row that answers No reaches the success message;
  // elsewhere those answers stay unused.
  Pending ask(AnswerMessageBox(button.constData(), &question, "no association"));
  Pending associate(AnswerModal(
      "formAssociate", [](QWidget* window) { Child<QPushButton>(window, "btnCancel")->click(); }));
  Pending told(AnswerMessageBox("okbut", &done, "updated successfully"));
  Edit();
  const QString copy = Copy("PLANS", document, document + ".TXT");
  QCOMPARE(question.title, QString("Document Edit"));
  QCOMPARE(Unwrapped(question.text), Unwrapped("There is no association for the file " + copy +
                                               ". Would you like to setup an association now? "
                                               "NOTE: Answering NO will load the document in " +
                                               editor));
  QCOMPARE(done.count, stored ? 1 : 0);
  QCOMPARE(ReadFile(copy).endsWith("changed by the editor\n"), stored);
  QCOMPARE(Modifier(document), stored ? QString("alice") : QString());
  QVERIFY(!QFile::exists(client_.WinIni()));
}

void EditTest::association_chosen_in_the_question_is_found_by_the_next_edit() {
  // The default editor leaves the document alone, while the chosen one changes it. A change on the
  // host thus shows that the association was used and not the default.
  SetDefaultEditor(Editor({"keep"}), true);
  const QString chosen = Editor({"change"});
  QVERIFY(client_.Choose("PLANS", "ASSOC"));
  SeenBox question;
  QString label;
  Pending ask(AnswerMessageBox("yesbut", &question, "no association"));
  Pending associate(AnswerModal("formAssociate", [&](QWidget* window) {
    label = Child<QLabel>(window, "lblAssociate")->text();
    // The blanks around the command are there to be trimmed: the entry checked below has none
    // between "=" and the path.
    Child<QLineEdit>(window, "edtAssociateWith")->setText("  " + chosen + "  ");
    Child<QPushButton>(window, "btnOk")->click();
  }));
  {
    // The braces end this answer before the second edit registers one for the same message.
    Pending told(AnswerMessageBox("okbut", nullptr, "updated successfully"));
    Edit();
  }
  QCOMPARE(question.count, 1);
  QCOMPARE(label, QString("Associate TXT files with:"));
  QCOMPARE(ReadFile(HostFile("ASSOC.TXT")), QByteArray("ASSOC text\nchanged by the editor\n"));
  QVERIFY(ReadFile(client_.WinIni()).contains(("TXT=" + chosen + " ^.TXT").toUtf8()));
  // The next edit finds the association and asks nothing.
  SeenBox again;
  // Answering Cancel would stop the edit if the question came back, so a lost association shows
  // both in the count and in the missing second line on the host.
  Pending ask_again(AnswerMessageBox("cancbut", &again, "no association"));
  Pending told(AnswerMessageBox("okbut", nullptr, "updated successfully"));
  Edit();
  QCOMPARE(again.count, 0);
  // Two lines, because the second edit started from the text that the first one had stored.
  QCOMPARE(ReadFile(HostFile("ASSOC.TXT")),
           QByteArray("ASSOC text\nchanged by the editor\nchanged by the editor\n"));
}

void EditTest::default_editor_starts_without_the_question_when_not_wanted_data() {
  QTest::addColumn<QString>("document");
  QTest::addColumn<QString>("file");
  QTest::addColumn<bool>("warn");
  QTest::addColumn<int>("questions");
  QTest::newRow("no question wanted") << "NOWARN"
                                      << "NOWARN.TXT" << false << 0;
  // README has no extension to look up, so the question comes even though WIN.INI exists and has
  // an entry.
  QTest::newRow("a file without an extension has no association") << "NOEXT"
                                                                  << "README" << true << 1;
}

void EditTest::default_editor_starts_without_the_question_when_not_wanted() {
  QFETCH(QString, document);
  QFETCH(QString, file);
  QFETCH(bool, warn);
  QFETCH(int, questions);
  // An association of another extension is not this file's.
  Associate("DOC", Editor({"keep"}));
  // DOC's program would leave the file as it is, so the changed copy proves that the default
  // editor ran.
  SetDefaultEditor(Editor({"change"}), warn);
  QVERIFY(client_.Choose("PLANS", document));
  SeenBox question;
  Pending ask(AnswerMessageBox("nobut", &question, "no association"));
  Pending told(AnswerMessageBox("okbut", nullptr, "updated successfully"));
  Edit();
  QCOMPARE(question.count, questions);
  QVERIFY(ReadFile(Copy("PLANS", document, file)).endsWith("changed by the editor\n"));
  QCOMPARE(Modifier(document), QString("alice"));
}

void EditTest::program_that_cannot_start_gives_the_win_ini_message_data() {
  QTest::addColumn<QString>("document");
  QTest::addColumn<bool>("associated");
  QTest::newRow("an empty default editor") << "NOSTART1" << false;
  QTest::newRow("an associated program that does not exist") << "NOSTART2" << true;
}

void EditTest::program_that_cannot_start_gives_the_win_ini_message() {
  QFETCH(QString, document);
  QFETCH(bool, associated);
  if (associated) Associate("TXT", dir_.path() + "/no-such-program");
  // With an empty command and no question, the first row has nothing to start. In the second row
  // it also means that no default editor could step in for the missing program.
  SetDefaultEditor("", false);
  QVERIFY(client_.Choose("PLANS", document));
  SeenBox seen;
  Pending message(AnswerMessageBox("okbut", &seen));
  Edit();
  const QString copy = Copy("PLANS", document, document + ".TXT");
  QCOMPARE(seen.title, QString("Error"));
  QCOMPARE(
      Unwrapped(seen.text),
      Unwrapped("The resource you requested resides in a file called " + copy +
                ".  Your WIN.INI file has an association to this item, however, the application "
                "used to create it does not exist or is referenced incorrectly in the WIN.INI. If "
                "you have an application program installed which can run such files, you can use "
                "File Manager to easiliy associate the two. See your Windows documentation for "
                "more information on associating file types with specific application programs."));
  QCOMPARE(Modifier(document), QString());
  QVERIFY(!client_.window->isMinimized());
}

void EditTest::edit_without_a_chosen_document_asks_for_one() {
  // A group of two documents leaves room below its entries.
  QVERIFY(client_.Choose("..", "A/B"));
  // Without a selection the Edit button is disabled, so the message can be reached only through
  // the double click.
  client_.Documents()->clearSelection();
  QVERIFY(!Child(client_.window.get(), "btnEditDocument")->isEnabled());
  const QStringList copies = Copies();
  // A double click below the entries is the list's double click too.
  QListWidget* list = client_.Documents();
  // Three pixels above the lower edge of the list. The point has to lie below the last entry, or
  // the double click would select and open a document; the check after it guards that.
  const QPoint below(5, list->viewport()->height() - 3);
  QVERIFY(!list->itemAt(below));
  SeenBox seen;
  Pending message(AnswerMessageBox("okbut", &seen));
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, below);
  QTRY_COMPARE_WITH_TIMEOUT(seen.count, 1, kWait);
  QCOMPARE(seen.text, QString("Please select a document to edit!"));
  QCOMPARE(seen.title, QString("Error"));
  QCOMPARE(Copies(), copies);
}

void EditTest::file_name_that_is_not_plain_stops_before_any_request() {
  QVERIFY(client_.Choose("PLANS", "DOTDOT"));
  // Taken before the edit and compared after it: refusing the name must not leave even an empty
  // folder behind.
  const QStringList copies = Copies();
  SeenBox seen;
  Pending message(AnswerMessageBox("okbut", &seen));
  Edit();
  QCOMPARE(seen.text,
           QString("The document filename is blank, please ask the administrator to fix this!"));
  QCOMPARE(seen.title, QString("Error"));
  QCOMPARE(Copies(), copies);
  QVERIFY(!client_.window->isMinimized());
}

void EditTest::document_not_on_the_server_says_so() {
  Associate("TXT", Editor({"change"}));
  QVERIFY(client_.Choose("PLANS", "NOFILE"));
  SeenBox seen;
  Pending message(AnswerMessageBox("okbut", &seen));
  const Waiting waiting = Edit();
  QCOMPARE(seen.text, QString("The document you requested was not found on the server!"));
  QCOMPARE(seen.title, QString("Error"));
  QVERIFY(!waiting.seen);
  QVERIFY(!client_.window->isMinimized());
  QVERIFY(!QFile::exists(Copy("PLANS", "NOFILE", "NOFILE.TXT")));
}

void EditTest::two_documents_with_one_file_name_keep_their_own_copies() {
  const QString go = Go();
  // Both edits use this one program and this one go file, so writing the file frees the two
  // programs together.
  Associate("TXT", Editor({"change-after", go}));
  // The first edit is called off while its program still has the file open.
  QVERIFY(client_.Choose("PLANS", "SAME1"));
  // Calls off the edit but leaves the program running. It still waits for the go file with the
  // path of SAME1's copy.
  Edit([](QWidget* window) { Child<QPushButton>(window, "btnCance")->click(); });
  QVERIFY(client_.Choose("PLANS", "SAME2"));
  {
    Pending told(AnswerMessageBox("okbut", nullptr, "updated successfully"));
    Edit([&](QWidget*) { WriteFile(go, ""); });
  }
  QCOMPARE(ReadFile(HostFile("TWO/SAME.TXT")), QByteArray("second\nchanged by the editor\n"));
  // The first program did change its copy, but that edit had been cancelled, so the host keeps the
  // original.
  QCOMPARE(ReadFile(HostFile("ONE/SAME.TXT")), QByteArray("first\n"));
  // The first program's copy has its own folder, which the second fetch did not touch.
  QTRY_COMPARE_WITH_TIMEOUT(ReadFile(Copy("PLANS", "SAME1", "SAME.TXT")),
                            QByteArray("first\nchanged by the editor\n"), kWait);
}

// A slash becomes %2F, a percent %25 and a leading dot %2E; the second dot of ".." stays. So the
// id %2F becomes %252F, which keeps it apart from an id "/" that turns into %2F.
void EditTest::ids_that_are_not_plain_names_are_encoded_for_the_folder_data() {
  QTest::addColumn<QString>("group");
  QTest::addColumn<QString>("document");
  QTest::addColumn<QString>("folder");
  QTest::newRow("plain ids") << "PLANS"
                             << "ROADMAP"
                             << "PLANS/ROADMAP";
  QTest::newRow("a group id ..") << ".."
                                 << "A/B"
                                 << "%2E./A%2FB";
  QTest::newRow("a percent stays apart from what it encodes") << ".."
                                                              << "%2F"
                                                              << "%2E./%252F";
  QTest::newRow("a group id .") << "."
                                << ".x"
                                << "%2E/%2Ex";
}

void EditTest::ids_that_are_not_plain_names_are_encoded_for_the_folder() {
  QFETCH(QString, group);
  QFETCH(QString, document);
  QFETCH(QString, folder);
  QCOMPARE(DocumentCopyPath("/home", group, document, "F.TXT"),
           "/home/KORVEX/DOCUMENT/" + folder + "/F.TXT");
  // The ids of the other rows are not registered on the host, so for them the path is all that can
  // be checked.
  if (group != "..") return;
  Associate("TXT", Editor({"change"}));
  QVERIFY(client_.Choose(group, document));
  Pending told(AnswerMessageBox("okbut", nullptr, "updated successfully"));
  Edit();
  QVERIFY(ReadFile(DocumentsFolder(client_.home) + "/" + folder + "/" +
                   (document == "A/B" ? "AB.TXT" : "P2F.TXT"))
              .endsWith("changed by the editor\n"));
  // This is where A/B would have gone with its ids taken literally: ".." leads from
  // KORVEX/DOCUMENT up to KORVEX, and the slash makes a folder A.
  QVERIFY(!QFile::exists(client_.home + "/KORVEX/A"));
  QCOMPARE(Item(HostDetails(*host_, "alice", group, document), 6), QString("alice"));
}

void EditTest::store_by_someone_else_meanwhile_asks_before_replacing_data() {
  QTest::addColumn<QString>("document");
  QTest::addColumn<bool>("replace");
  QTest::newRow("Yes replaces it") << "LOSTYES" << true;
  QTest::newRow("No keeps the host's and says where the copy is") << "LOSTNO" << false;
}

void EditTest::store_by_someone_else_meanwhile_asks_before_replacing() {
  QFETCH(QString, document);
  QFETCH(bool, replace);
  const QString go = Go();
  Associate("TXT", Editor({"change-after", go}));
  QVERIFY(client_.Choose("PLANS", document));
  // bob gets a connection of his own before the edit begins, so he can store while alice's client
  // is held by the waiting window.
  auto bob = host_->Connect("bob");
  QVERIFY(bob);
  const QString bobs = dir_.path() + "/bobs-" + document;
  QVERIFY(WriteFile(bobs, "bob's version\n"));
  SeenBox question, notice;
  Pending ask(AnswerMessageBox(replace ? "yesbut" : "nobut", &question, "while you were editing"));
  // Has no text to match, as the two rows end differently: with the success message after Yes, and
  // with the place of the copy after No.
  Pending told(AnswerMessageBox("okbut", &notice));
  Edit([&](QWidget*) {
    const std::string text = ("saf:putdoc PLANS " + document).toStdString();
    const std::string path = bobs.toStdString();
    // bob's store has to be finished before the go file is written. The other way round, alice's
    // program could end and her copy be stored first, and there would be nothing to ask about.
    QCOMPARE(bob->swrtdpkv(text, -1, path.c_str()), std::string("OK"));
    WriteFile(go, "");
  });
  const QString details = HostDetails(*host_, "bob", "PLANS", document);
  QCOMPARE(question.title, QString("Document Edit"));
  QVERIFY2(question.text.startsWith("The document was stored on the server by bob on " +
                                    Item(details, 7) + " at "),
           qPrintable(question.text));
  QVERIFY(question.text.endsWith(
      " while you were editing it. Do you want to replace it with your copy?"));
  const QString copy = Copy("PLANS", document, document + ".TXT");
  const QByteArray alices = QByteArray(document.toLatin1()) + " text\nchanged by the editor\n";
  QCOMPARE(ReadFile(copy), alices);
  if (replace) {
    QCOMPARE(notice.text, QString("Document updated successfully!"));
    QCOMPARE(ReadFile(HostFile(document + ".TXT")), alices);
    QCOMPARE(Item(details, 6), QString("alice"));
  } else {
    QCOMPARE(notice.title, QString("Document Edit"));
    QVERIFY2(Unwrapped(notice.text).contains(Unwrapped(copy)), qPrintable(notice.text));
    QCOMPARE(ReadFile(HostFile(document + ".TXT")), QByteArray("bob's version\n"));
    QCOMPARE(Item(details, 6), QString("bob"));
    // After No the panel still shows what it did before the edit, although the host now names bob.
    QCOMPARE(client_.Panel("pnlLastUpdatedBy"), QString());
  }
  bob->freeup();
}

void EditTest::program_that_returns_at_once_waits_for_done_data() {
  QTest::addColumn<QString>("document");
  QTest::addColumn<bool>("changed");
  QTest::newRow("changed in the running copy, then Done") << "EARLYC" << true;
  QTest::newRow("Done without a change") << "EARLYU" << false;
}

// The started program writes the document's path to the inbox and ends at once; the process
// started here reads it and waits for the go file. The client sees its own program end early, with
// the document unchanged, and must leave the decision to the Done button.
void EditTest::program_that_returns_at_once_waits_for_done() {
  QFETCH(QString, document);
  QFETCH(bool, changed);
  // The copy that is already running, started before the edit: another program file, which the
  // client cannot tell from any other program.
  const QString inbox = dir_.path() + "/inbox-" + document, go = Go();
  QProcess running;
  running.start(QFileInfo(QCoreApplication::applicationFilePath()).path() + "/korve_edit_child",
                {"serve", inbox, go});
  QVERIFY(running.waitForStarted());
  Associate("TXT", Editor({"hand-over", inbox}));
  QVERIFY(client_.Choose("PLANS", document));
  const QString copy = Copy("PLANS", document, document + ".TXT");
  SeenBox seen;
  Pending told(AnswerMessageBox("okbut", &seen));
  QString returned;
  // Waits until Done is visible, not just until the launch: the button and its message belong to
  // the stage after the program has returned. That is why this case does not go through Edit.
  Pending done(AnswerModal(
      "formRunFile",
      [&](QWidget* window) {
        returned = Child<QLabel>(window, "pnlMessage")->text();
        if (changed) {
          WriteFile(go, "");
          // The running copy has to end before Done is pressed, since the client then looks at the
          // file; pressed earlier, it could find the document still unchanged. The wait keeps Qt's
          // events going, which is how the process state gets updated.
          if (!QTest::qWaitFor([&] { return running.state() == QProcess::NotRunning; }, kWait))
            qWarning("the running copy did not end");
        }
        Child<QPushButton>(window, "btnDone")->click();
      },
      [](QWidget* window) { return Child<QPushButton>(window, "btnDone")->isVisible(); }));
  client_.Click("btnEditDocument");
  QVERIFY2(returned.startsWith("editor has returned, but the document may still be open"),
           qPrintable(returned));
  QVERIFY(
      returned.endsWith("If you would like to abort the pending document update, press Cancel."));
  const QByteArray original = QByteArray(document.toLatin1()) + " text\n";
  if (changed) {
    QCOMPARE(seen.text, QString("Document updated successfully!"));
    QCOMPARE(ReadFile(HostFile(document + ".TXT")), original + "changed by the running copy\n");
    QCOMPARE(Modifier(document), QString("alice"));
  } else {
    QCOMPARE(seen.count, 0);
    QCOMPARE(ReadFile(HostFile(document + ".TXT")), original);
    QCOMPARE(Modifier(document), QString());
    // In this row the go file is not written, so the process would wait for it forever.
    running.kill();
  }
  running.waitForFinished();
}

void EditTest::session_ended_by_the_host_during_an_edit_leaves_the_program_closed() {
  // A host of its own, which the test stops.
  TestHost host;
  QVERIFY(host.AddUser("alice", "alice-pw", false));
  QVERIFY(host.AddUser("sysop", "sysop-pw", true));
  QVERIFY(host.Put("sysop", "sa:addgroup", "OWN|Own host|alice\t"));
  QVERIFY(host.Put("sysop", "sa:adddoc", "OWN\tDOC\tDoc\td\tk\tC:\\DOC.TXT"));
  QVERIFY(WriteFile(host.DataDir() + "/drives/C/DOC.TXT", "own\n"));
  QVERIFY(host.Serve());
  QVERIFY(host.StoreToken("alice", "alice", "alice-pw"));
  Client client = StartClient(host, "alice");
  QVERIFY(client.loaded);
  const QString go = Go();
  const QString editor = Editor({"change-after", go});
  // Does by hand what Associate does, because Associate writes to the WIN.INI of client_ and this
  // case runs a second client.
  QVERIFY(WriteFile(client.WinIni(), ("[Extensions]\nTXT=" + editor + " ^.TXT\n").toUtf8()));
  QVERIFY(client.Choose("OWN", "DOC"));
  SeenBox ended, seen;
  // Two boxes are expected, and each answer names a part of its text so that the two are counted
  // apart.
  Pending told_end(AnswerMessageBox("okbut", &ended, "ended the session"));
  Pending told(AnswerMessageBox("okbut", &seen, "error updating"));
  Pending during(AnswerModal(
      "formRunFile",
      [&](QWidget*) {
        // The order matters: the host stops, the client notices that the session is over, and only
        // then may the program change the document. So the store is tried when there is no host
        // left to take it.
        host.Stop();
        if (!QTest::qWaitFor([&] { return client.window->Ended(); }, kWait))
          qWarning("the program did not end with the session");
        WriteFile(go, "");
      },
      &Launched));
  client.Click("btnEditDocument");
  QVERIFY(client.window->Ended());
  // The host's end is told, the store could not reach the host and says so; the window stays
  // closed.
  QCOMPARE(ended.count, 1);
  QCOMPARE(seen.text, QString("There was an error updating the document!"));
  QVERIFY(!client.window->isVisible());
}

QTEST_MAIN(EditTest)
#include "edit_test.moc"
