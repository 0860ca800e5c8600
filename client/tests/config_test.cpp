// formConfig against a real penwright-host (the settings kept on the host for the user), and
// formAssociate on a real win.ini: the programs it lists, what OK writes and returns, Cancel,
// Browse; the help topics of the windows of the document work.
#include <QCheckBox>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "client_fixture.h"
#include "common/exchange.h"
#include "common/filedialogrequest.h"
#include "common/help.h"
#include "penwright/desktop/profile_file.h"
#include "session/records.h"
#include "windows/fdlgopen.h"
#include "windows/formassociate.h"
#include "windows/formconfig.h"
#include "windows/formhelp.h"

using namespace korve;
using namespace korve::testing;

namespace {

// The settings record as the host keeps it for the client's user.
std::optional<SettingsRecord> HostSettings(const TestHost& host, const QString& client) {
  // Connects through a library of its own, so the record comes from the host and not from what a
  // client window has in memory. A failed connection and a failed read both give nullopt, which
  // callers can only tell from a stored record, not from each other.
  auto library = host.Connect(client);
  if (!library) return std::nullopt;
  SettingsRecord record{};
  // A nonzero result means the record was read. It is kept in a flag so that freeup runs before
  // either return, on the failed read as well.
  const bool read = library->sreadpk("saul:config", sizeof record, &record) != 0;
  library->freeup();
  if (!read) return std::nullopt;
  return record;
}

// Opens formConfig from the main window and hands it to `act` (which closes it).
void WithConfig(Client& client, std::function<void(QWidget*)> act) {
  // The answer is armed before the click, because act is what closes the window the click opens.
  // Callers let act write into their own locals by reference and check them once this function has
  // returned.
  Pending answer(AnswerModal("formConfig", std::move(act)));
  client.Click("btnConfig");
}

QLineEdit* EditorBox(QWidget* window) {
  return Child<QLineEdit>(window, "edtDefaultEditor");
}

QCheckBox* WarnBox(QWidget* window) {
  return Child<QCheckBox>(window, "btnWarnDefault");
}

}  // namespace

// The slots run in the order they are declared and share one host, so a record stored by one test
// is there for the next. The formConfig tests start a client against that host; the formAssociate
// tests need only a profile file and a session.
class ConfigTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void a_new_user_starts_with_the_default_editor_and_the_question();
  void ok_stores_the_settings_on_the_host_trimmed_and_cut();
  void cancel_and_escape_keep_the_settings();
  void extension_programs_data();
  void extension_programs();
  void associate_shows_the_extension_and_the_programs_in_use();
  void associate_ok_writes_the_association_and_returns_the_program();
  void associate_cancel_writes_nothing();
  void associate_browse_puts_the_chosen_program_in();
  void every_window_of_the_document_work_has_its_help_topic();

 private:
  formAssociate* OpenAssociate(const QString& extension);

  // Members are destroyed in reverse order of declaration: the window goes before the profile and
  // session it was given, the session before its library, and the temporary directory after all of
  // these. Keep that order when adding a member.
  std::unique_ptr<TestHost> host_;
  QTemporaryDir dir_;
  std::unique_ptr<pw::clientlib::ClientLibrary> offline_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<pw::desktop::IniProfileFile> profile_;
  std::unique_ptr<formAssociate> associate_;
};

// Prepares both halves of the tests: a serving host with two users and their tokens, and a session
// on a library whose config and home directories lie inside the temporary directory.
void ConfigTest::initTestCase() {
  host_ = std::make_unique<TestHost>();
  QVERIFY(host_->AddUser("alice", "alice-pw", false));
  QVERIFY(host_->AddUser("bob", "bob-pw", false));
  QVERIFY(host_->Serve());
  QVERIFY(host_->StoreToken("alice", "alice", "alice-pw"));
  QVERIFY(host_->StoreToken("bob", "bob", "bob-pw"));
  pw::clientlib::Settings offline;
  offline.config_dir = (dir_.path() + "/config").toStdString();
  offline.home_dir = (dir_.path() + "/home").toStdString();
  offline_ = pw::clientlib::make_library(offline);
  session_ = std::make_unique<Session>(*offline_);
  // Only the path is fixed here. The tests that depend on the contents of win.ini write the file
  // themselves before they open the window.
  profile_ =
      std::make_unique<pw::desktop::IniProfileFile>((dir_.path() + "/win.ini").toStdString());
}

// bob appears in no other test, so the host has no settings record for him and the window has to
// show the defaults. Using alice here would make the result depend on the other tests.
void ConfigTest::a_new_user_starts_with_the_default_editor_and_the_question() {
  Client client = StartClient(*host_, "bob");
  QVERIFY(client.loaded);
  QString editor;
  bool warn = false;
  WithConfig(client, [&](QWidget* window) {
    editor = EditorBox(window)->text();
    warn = WarnBox(window)->isChecked();
    // Leaves by Cancel, so the check that the host still has no record covers opening the window
    // as well as closing it.
    Child<QPushButton>(window, "btnCancel")->click();
  });
  QCOMPARE(editor, QString("NOTEPAD.EXE"));
  QVERIFY(warn);
  // The defaults are not saved until the person confirms them.
  QVERIFY(!HostSettings(*host_, "bob"));
}

// Two client starts for the same user: the first stores, the second must show what was stored. The
// inner block destroys the first client before the second one starts, so the text can only have
// come from the host.
void ConfigTest::ok_stores_the_settings_on_the_host_trimmed_and_cut() {
  {
    Client client = StartClient(*host_, "alice");
    QVERIFY(client.loaded);
    WithConfig(client, [](QWidget* window) {
      EditorBox(window)->setText("   /usr/bin/gedit --new-window   ");
      WarnBox(window)->setChecked(false);
      Child<QPushButton>(window, "btnOK")->click();
    });
    auto stored = HostSettings(*host_, "alice");
    QVERIFY(stored);
    QCOMPARE(QString::fromStdString(DefaultEditorText(*stored)),
             QString("/usr/bin/gedit --new-window"));
    // The trimmed command is 27 characters long, so index 119 lies well inside the padding.
    QCOMPARE(stored->DefaultEditor[119], ' ');  // padded with blanks
    // The check box is stored as a number: 0 when it is cleared, and -1, not 1, when it is set, as
    // the end of this test shows.
    QCOMPARE(stored->WarnDefault, std::int16_t(0));
  }
  // The next start reads them from the host; a command longer than the record is cut.
  Client client = StartClient(*host_, "alice");
  QVERIFY(client.loaded);
  QString editor;
  WithConfig(client, [&](QWidget* window) {
    editor = EditorBox(window)->text();
    QVERIFY(!WarnBox(window)->isChecked());
    // 130 characters are ten more than the record keeps; the stored text must be the first 120,
    // with no blank left to trim.
    EditorBox(window)->setText(QString(130, u'e'));
    WarnBox(window)->setChecked(true);
    QTest::keyClick(EditorBox(window), Qt::Key_Return);  // Enter presses OK
  });
  QCOMPARE(editor, QString("/usr/bin/gedit --new-window"));
  auto stored = HostSettings(*host_, "alice");
  QVERIFY(stored);
  QCOMPARE(QString::fromStdString(DefaultEditorText(*stored)), QString(120, u'e'));
  QCOMPARE(stored->WarnDefault, std::int16_t(-1));
}

// Builds on the record that ok_stores_the_settings_on_the_host_trimmed_and_cut left for alice.
// Without one the host has nothing to read back and the last checks fail.
void ConfigTest::cancel_and_escape_keep_the_settings() {
  Client client = StartClient(*host_, "alice");
  QVERIFY(client.loaded);
  WithConfig(client, [](QWidget* window) {
    EditorBox(window)->setText("changed");
    Child<QPushButton>(window, "btnCancel")->click();
  });
  WithConfig(client, [](QWidget* window) {
    EditorBox(window)->setText("changed");
    QTest::keyClick(EditorBox(window), Qt::Key_Escape);
  });
  QString editor;
  // A third opening shows what the window loads after both discarded changes. That text is then
  // compared with the host's record, so neither the client nor the host may have taken over
  // "changed".
  WithConfig(client, [&](QWidget* window) {
    editor = EditorBox(window)->text();
    Child<QPushButton>(window, "btnCancel")->click();
  });
  QVERIFY(editor != "changed");
  auto stored = HostSettings(*host_, "alice");
  QVERIFY(stored);
  QCOMPARE(QString::fromStdString(DefaultEditorText(*stored)), editor);
}

void ConfigTest::extension_programs_data() {
  QTest::addColumn<QString>("win_ini");
  QTest::addColumn<QStringList>("programs");
  QTest::newRow("no section") << "[windows]\nload=x\n" << QStringList{};
  // The second spelling of gedit differs only in case and is dropped, and the first spelling is
  // the one listed. Of "libreoffice --calc ^.csv" only the first word counts as the program.
  QTest::newRow("each program once, whatever its case")
      << "[Extensions]\ntxt=/usr/bin/gedit ^.txt\ndoc=/USR/BIN/GEDIT ^.doc\n"
         "csv=libreoffice --calc ^.csv\n"
      << QStringList{"/usr/bin/gedit", "libreoffice"};
  // The heading is found despite blanks on both sides, lower case and a carriage return, and
  // [Other] ends the section. The blanks around = do not become part of evince.
  QTest::newRow("other sections are not read, the heading in any case and blanks")
      << "[Fonts]\na=font ^.a\n  [extensions]  \r\npdf = evince ^.pdf\r\n[Other]\nb=other ^.b\n"
      << QStringList{"evince"};
  // Both lines without = give the same empty program, so it appears once, in the place of the
  // first of them.
  QTest::newRow("a line without = gives an empty program, listed once")
      << "[Extensions]\nbroken\nalso broken\ntxt=ed ^.txt\n"
      << QStringList{"", "ed"};
  // An indented heading inside the section neither ends it nor counts as a line without =, which
  // would have listed an empty program. The indented [extensions] of the earlier row does open the
  // section.
  QTest::newRow("blank lines and indented headings are skipped, the section goes on")
      << "[Extensions]\n\n   [not a section]\ntxt=ed ^.txt\n"
      << QStringList{"ed"};
  // The quotes hold the path together at its blank and stay in the listed text.
  QTest::newRow("a quoted program with a blank stays one word")
      << "[Extensions]\ntxt='/opt/My Editor/edit' ^.txt\n"
      << QStringList{"'/opt/My Editor/edit'"};
}

void ConfigTest::extension_programs() {
  QFETCH(QString, win_ini);
  QFETCH(QStringList, programs);
  QCOMPARE(ExtensionPrograms(win_ini), programs);
}

// The extension goes in through DialogExchange, so it is set before the window is built; the same
// variable later carries the answer out. The window is only shown, not run as a dialog, so the
// caller drives it. associate_ owns it, and the returned pointer is good until the next call
// replaces it.
formAssociate* ConfigTest::OpenAssociate(const QString& extension) {
  DialogExchange() = extension;
  associate_ = std::make_unique<formAssociate>(*profile_, *session_);
  associate_->show();
  return associate_.get();
}

void ConfigTest::associate_shows_the_extension_and_the_programs_in_use() {
  QVERIFY(WriteFile(dir_.path() + "/win.ini",
                    "[Extensions]\ndoc=/usr/bin/abiword ^.doc\nrtf=/USR/BIN/ABIWORD ^.rtf\n"
                    "csv=/usr/bin/gnumeric ^.csv\n"));
  // The blanks around the extension and its lower case must both be gone from the caption, which
  // says TXT.
  formAssociate* window = OpenAssociate(" txt ");
  auto* label = Child<QLabel>(window, "lblAssociate");
  QCOMPARE(label->text(), QString("Associate TXT files with:"));
  QVERIFY(label->width() >= label->sizeHint().width());
  auto* list = Child<QListWidget>(window, "lstFiles");
  // Three associations but two programs: the doc and rtf lines name the same one in different
  // case.
  QCOMPARE(list->count(), 2);
  QCOMPARE(list->item(0)->text(), QString("/usr/bin/abiword"));
  QCOMPARE(list->item(1)->text(), QString("/usr/bin/gnumeric"));
  // An item view takes its mouse events on the viewport, and visualItemRect gives viewport
  // coordinates, so the click is sent there and not to the list itself.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualItemRect(list->item(1)).center());
  QCOMPARE(Child<QLineEdit>(window, "edtAssociateWith")->text(), QString("/usr/bin/gnumeric"));
  window->reject();
}

// What is returned and what is written differ: the exchange gets the text as typed, blanks
// included, while the profile gets it trimmed, followed by " ^." and the extension. The extension
// keeps the case it was given, so "Md" gives the key Md and the ending ^.Md.
void ConfigTest::associate_ok_writes_the_association_and_returns_the_program() {
  QVERIFY(WriteFile(dir_.path() + "/win.ini", "[Extensions]\n"));
  formAssociate* window = OpenAssociate("Md");
  Child<QLineEdit>(window, "edtAssociateWith")->setText("  /usr/bin/ghostwriter  ");
  Child<QPushButton>(window, "btnOk")->click();
  QCOMPARE(DialogExchange(), QString("  /usr/bin/ghostwriter  "));
  auto value = profile_->GetProfileString("Extensions", "Md", "");
  QVERIFY(value);
  QCOMPARE(QString::fromStdString(*value), QString("/usr/bin/ghostwriter ^.Md"));
  // A blank program makes no association.
  window = OpenAssociate("rst");
  Child<QLineEdit>(window, "edtAssociateWith")->setText("   ");
  Child<QPushButton>(window, "btnOk")->click();
  QCOMPARE(DialogExchange(), QString("   "));
  // "none" is the default handed to the lookup, so getting it back shows that no rst key was
  // written.
  QCOMPARE(QString::fromStdString(profile_->GetProfileString("Extensions", "rst", "none").value()),
           QString("none"));
}

// Three ways out of the window: the button, Escape and closing it. The file is compared byte for
// byte at the end, so even a rewrite with other spacing would show.
void ConfigTest::associate_cancel_writes_nothing() {
  QVERIFY(WriteFile(dir_.path() + "/win.ini", "[Extensions]\n"));
  const QByteArray before = ReadFile(dir_.path() + "/win.ini");
  for (int way = 0; way < 3; ++way) {
    formAssociate* window = OpenAssociate("odt");
    Child<QLineEdit>(window, "edtAssociateWith")->setText("/usr/bin/x");
    if (way == 0) Child<QPushButton>(window, "btnCancel")->click();
    if (way == 1) QTest::keyClick(Child<QLineEdit>(window, "edtAssociateWith"), Qt::Key_Escape);
    if (way == 2) window->close();
    QVERIFY(!window->isVisible());
    // OpenAssociate put "odt" into the exchange, so an empty value shows that leaving the window
    // cleared it and did not merely leave it alone.
    QCOMPARE(DialogExchange(), QString());
  }
  QCOMPARE(ReadFile(dir_.path() + "/win.ini"), before);
}

void ConfigTest::associate_browse_puts_the_chosen_program_in() {
  // Blanks in both the directory and the file name, so that the path needs its quotes.
  const QString program = dir_.path() + "/My Programs/edit it";
  QVERIFY(WriteFile(program, "#!/bin/sh\n"));
  formAssociate* window = OpenAssociate("txt");
  auto* edit = Child<QLineEdit>(window, "edtAssociateWith");
  edit->setText("before");
  QString caption;
  {
    // The first round cancels the file dialog and must leave the typed text as it was. Each round
    // has its own block, so its answer is gone before the next one is armed.
    Pending cancel(AnswerModal("fdlgopen", [&](QWidget* dialog) {
      caption = dialog->windowTitle();
      Child<QPushButton>(dialog, "btnCancel")->click();
    }));
    Child<QPushButton>(window, "btnBrowse")->click();
  }
  QCOMPARE(caption, QString("Application to Run"));
  QCOMPARE(edit->text(), QString("before"));
  {
    Pending choose(AnswerFileDialog(program));
    Child<QPushButton>(window, "btnBrowse")->click();
  }
  // Quoted, so that the command's words keep the blanks of the path.
  QCOMPARE(edit->text(), "'" + program + "'");
  // FileRequest still holds the request of the last Browse after the dialog has closed. The mask
  // leaves the other flags out of the comparison.
  QCOMPARE(FileRequest().Flags & kFileMustExist, kFileMustExist);
  window->reject();
}

void ConfigTest::every_window_of_the_document_work_has_its_help_topic() {
  QFile file(kHelpSource);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QString html = QString::fromUtf8(file.readAll());
  QList<int> contexts;
  // Records the context of each help call in place of opening a viewer. The function holds a
  // reference to a local list, so it is taken out again before the test returns.
  SetHelpViewer([&](const HelpCall& call) { contexts << call.context; });
  Session& session = *session_;
  formConfig config(session, nullptr);
  // The window is never shown; click() works on an enabled button all the same.
  Child<QPushButton>(&config, "btnHelp")->click();
  DialogExchange() = "txt";
  formAssociate associate(*profile_, session);
  Child<QPushButton>(&associate, "btnHelp")->click();
  // F1 in the file dialog, which has no Help button.
  FileRequest() = FileDialogRequest{};
  // Armed before FileDialog is called, since the answer sends F1 and then presses Cancel, which
  // ends the dialog.
  Pending f1(AnswerModal("fdlgopen", [](QWidget* dialog) {
    QTest::keyClick(Child<QLineEdit>(dialog, "filename"), Qt::Key_F1);
    Child<QPushButton>(dialog, "btnCancel")->click();
  }));
  FileDialog(session, QString());
  SetHelpViewer({});
  // The order is that of the calls: formConfig 1300, formAssociate 1200, the file dialog 1400.
  QCOMPARE(contexts, (QList<int>{1300, 1200, 1400}));
  // The waiting window (1100) too.
  for (int context : {1100, 1200, 1300, 1400})
    QVERIFY2(HelpTopicText(html, HelpAnchor(context)).size() > 200,
             qPrintable(HelpAnchor(context)));
}

QTEST_MAIN(ConfigTest)
#include "config_test.moc"
