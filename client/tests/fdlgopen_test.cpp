// The file dialog: the name check, and fdlgopen driven through the file dialog routine as a
// person would, offscreen, on a real folder tree; the remembered folder per key and per user
// against a real penwright-host.
#include <unistd.h>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include "common/filedialogrequest.h"
#include "gui_support.h"
#include "session/session.h"
#include "test_host.h"
#include "windows/fdlgopen.h"
#include "windows/fdlgopen_check.h"

using namespace korve;
using namespace korve::testing;

// Lets NameKind be stored in a QVariant, which the test table's addColumn and QFETCH need. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(korve::NameKind)

namespace {

const QString kFilter = "Text Files (*.txt)|*.txt|DOC Files (*.doc)|*.doc|All Files (*.*)|*.*";

// Creates an empty file, or empties one that exists. A failed QVERIFY returns from this helper
// only, so the caller goes on with the failure recorded.
void Touch(const QString& file) {
  QFile out(file);
  QVERIFY(out.open(QIODevice::WriteOnly));
}

QStringList Entries(const QListWidget* list) {
  QStringList texts;
  for (int row = 0; row < list->count(); ++row) texts << list->item(row)->text();
  return texts;
}

// A download's request, as the main window fills it.
void DownloadRequest(const QString& proposed, const QString& folder) {
  FileDialogRequest& r = FileRequest();
  // The request is shared by the whole program, so it is reset first; otherwise Cancelled or
  // FilterIndex from an earlier dialog would carry over.
  r = FileDialogRequest{};
  r.CancelError = true;
  r.DefaultExt = "TXT";
  r.DialogTitle = "Download To";
  r.FileName = proposed;
  r.Flags = kFileAskBeforeReplacing + kFileHideReadOnly + kFilePathMustExist;
  r.Filter = kFilter;
  r.InitDir = folder;
}

QLineEdit* NameBox(QWidget* dialog) {
  return Child<QLineEdit>(dialog, "filename");
}

// Selecting everything first makes the keys replace the old name. An empty text sends no keys and
// so leaves the old name in place.
void Type(QWidget* dialog, const QString& text) {
  NameBox(dialog)->selectAll();
  QTest::keyClicks(NameBox(dialog), text);
}

// click() runs the connected handlers before it returns, so a modal message box opened by them
// blocks here. Its answer must be set up before this call.
void PressOk(QWidget* dialog) {
  Child<QPushButton>(dialog, "btnOK")->click();
}

// An answer to a message box that may not come: given up when it goes out of scope, so that
// it neither answers a later box nor writes to what has gone.
class BoxAnswer {
 public:
  BoxAnswer(const char* button, SeenBox* seen) : timer_(AnswerMessageBox(button, seen)) {}
  ~BoxAnswer() {
    if (!timer_) return;
    // deleteLater only takes effect once an event loop runs again, so the timer is stopped first
    // to keep it from firing in between.
    timer_->stop();
    timer_->deleteLater();
  }

 private:
  QPointer<QTimer> timer_;
};

// Types `text` and presses OK, answering the message box that may follow with OK; what it said.
SeenBox OkWithMessage(QWidget* dialog, const QString& text) {
  // Declared before the answer, so that it outlives the timer that writes to it. Its count stays 0
  // when no box came.
  SeenBox seen;
  BoxAnswer answer("okbut", &seen);
  Type(dialog, text);
  PressOk(dialog);
  return seen;
}

// The routine, with `act` driving the dialog once it shows; the error it raised, if any. A
// dialog that `act` left open is cancelled, so that a failed step cannot hang the test.
struct Outcome {
  QString error;
  bool shown = false;
};

// FileDialog blocks until the dialog closes, so act has to be armed beforehand and runs from
// inside that call. References captured by act stay valid because Run does not return before the
// dialog is done.
Outcome Run(Session& session, const QString& key, const std::vector<std::filesystem::path>& places,
            std::function<void(fdlgopen*)> act) {
  Outcome outcome;
  QPointer<QTimer> waiting = AnswerModal("fdlgopen", [&](QWidget* window) {
    outcome.shown = true;
    // act may close the dialog, and it may be gone when the timer below fires two seconds later.
    // The QPointer is copied into that lambda and turns null in that case.
    QPointer<QWidget> dialog(window);
    act(static_cast<fdlgopen*>(window));
    QTimer::singleShot(2000, [dialog] {
      if (dialog && dialog->isVisible()) static_cast<QDialog*>(dialog.data())->reject();
    });
  });
  // Only a LibraryError becomes part of the outcome; the cleanup below still runs after it. Other
  // exceptions pass through and fail the test.
  try {
    FileDialog(session, key, places);
  } catch (const pw::clientlib::LibraryError& error) {
    outcome.error = error.what();
  }
  // A dialog that never showed leaves nothing waiting for the next one.
  if (waiting) {
    waiting->stop();
    waiting->deleteLater();
  }
  return outcome;
}

}  // namespace

// Qt Test runs the private slots in the order declared, initTestCase first, and a slot ending in
// _data supplies the rows for the slot of the same name. The tests share the folder tree and the
// file request, so each fills the request anew before its first dialog.
class FileDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void name_check_data();
  void name_check();
  void patterns_match_as_desktop_dialogs_do();
  void a_download_starts_with_its_name_and_moves_by_typed_names();
  void an_existing_file_is_replaced_only_when_the_person_says_so();
  void ok_shows_the_message_of_its_check_data();
  void ok_shows_the_message_of_its_check();
  void a_proposed_name_is_checked_before_the_dialog_shows();
  void cancel_is_an_error_only_when_asked_and_changes_nothing();
  void places_types_and_the_file_list();
  void the_folder_is_remembered_on_the_host_per_key_and_per_user();

 private:
  QString Docs() const { return dir_.path() + "/docs"; }
  // The order matters to the test of the places list, which picks them by index: 0 is the root, 1
  // the test folder, and 2 a folder that is never created, as a drive that is not there.
  std::vector<std::filesystem::path> Places() const {
    return {"/", dir_.path().toStdString(), (dir_.path() + "/unplugged").toStdString()};
  }

  QTemporaryDir dir_;
  // session_ is built on this library and must stay declared after it, so that it is destroyed
  // first.
  std::unique_ptr<pw::clientlib::ClientLibrary> offline_;
  std::unique_ptr<Session> session_;
};

void FileDialogTest::initTestCase() {
  QVERIFY(dir_.isValid());
  QVERIFY(QDir().mkpath(Docs() + "/sub"));
  QVERIFY(QDir().mkpath(Docs() + "/.hiddendir"));
  // Later tests compare whole listings, so a new file in docs changes their expected results. The
  // names cover an upper-case extension, no extension, a leading dot, a blank and a file one
  // folder down.
  for (const char* name :
       {"a.txt", "b.doc", "c.TXT", "README", ".hidden.txt", "with space.txt", "sub/x.txt"})
    Touch(Docs() + "/" + name);
  QVERIFY(QDir::setCurrent(Docs()));
  // Windows that use no remember key need no host: a library of their own, not connected.
  pw::clientlib::Settings settings;
  settings.config_dir = (dir_.path() + "/config").toStdString();
  settings.home_dir = (dir_.path() + "/home").toStdString();
  offline_ = pw::clientlib::make_library(settings);
  session_ = std::make_unique<Session>(*offline_);
}

void FileDialogTest::name_check_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<NameKind>("kind");
  QTest::addColumn<QString>("full");  // relative to docs/
  QTest::newRow("file") << "a.txt" << NameKind::file << "a.txt";
  QTest::newRow("blanks around go") << "  a.txt " << NameKind::file << "a.txt";
  QTest::newRow("blanks inside are allowed")
      << "with space.txt" << NameKind::file << "with space.txt";
  QTest::newRow("missing file") << "new.txt" << NameKind::no_file << "new.txt";
  QTest::newRow("missing folder") << "nodir/x.txt" << NameKind::no_path << "nodir/x.txt";
  // a.txt exists but is no folder, so the path fails at its folder part, not at the file x.
  QTest::newRow("a file as folder") << "a.txt/x" << NameKind::no_path << "a.txt/x";
  QTest::newRow("missing folder with slash") << "nodir/" << NameKind::no_path << "nodir/";
  QTest::newRow("folder") << "sub" << NameKind::directory << "sub";
  QTest::newRow("folder with slash") << "sub/" << NameKind::directory << "sub";
  // An empty third column means docs itself; for invalid names the column is not compared.
  QTest::newRow("dot") << "." << NameKind::directory << "";
  QTest::newRow("dot dot") << "sub/.." << NameKind::directory << "";
  QTest::newRow("through dot dot") << "sub/../a.txt" << NameKind::file << "a.txt";
  QTest::newRow("pattern") << "*.doc" << NameKind::pattern << "*.doc";
  QTest::newRow("pattern in a folder") << "sub/?.txt" << NameKind::pattern << "sub/?.txt";
  QTest::newRow("pattern in a missing folder")
      << "nodir/*.txt" << NameKind::pattern_no_folder << "nodir/*.txt";
  // Wildcards are accepted in the last component only.
  QTest::newRow("pattern in a folder part") << "s*/x.txt" << NameKind::invalid << "";
  // The limit counts encoded bytes, not characters: 255 letters n just fit, 256 do not, and 128
  // letters of two bytes each make 256 bytes and fail as well.
  QTest::newRow("component of 255 bytes")
      << QString(255, u'n') << NameKind::no_file << QString(255, u'n');
  QTest::newRow("component of 256 bytes") << QString(256, u'n') << NameKind::invalid << "";
  QTest::newRow("255 bytes of two-byte letters")
      << QString(128, QChar(0xE9)) << NameKind::invalid << "";
  // Joined from pieces because a plain literal would end at its NUL, and the row would then test
  // just "a".
  QTest::newRow("NUL") << QString("a") + QChar(0) + "b" << NameKind::invalid << "";
  QTest::newRow("empty") << "   " << NameKind::invalid << "";
  // Only the forward slash separates folders here, so the whole text is one component naming a
  // file missing from docs.
  QTest::newRow("backslash and colon are name characters")
      << "C:\\DOCS\\A.TXT" << NameKind::no_file << "C:\\DOCS\\A.TXT";
}

void FileDialogTest::name_check() {
  QFETCH(QString, name);
  QFETCH(NameKind, kind);
  QFETCH(QString, full);
  const NameCheck check = CheckName(name, Docs());
  QCOMPARE(check.kind, kind);
  if (kind != NameKind::invalid) {
    QString expected = full.isEmpty() ? Docs() : Docs() + "/" + full;
    if (kind == NameKind::directory && expected.endsWith(u'/')) expected.chop(1);
    QCOMPARE(check.full, expected);
  }
  // The same name as an absolute path must give the same kind, whatever base folder is passed. It
  // is trimmed first, since blanks after the slash would no longer be at the start. The blank row
  // is the exception: it becomes docs/ and is therefore a folder, not invalid.
  QCOMPARE(CheckName(Docs() + "/" + name.trimmed(), "/elsewhere").kind,
           name.trimmed().isEmpty() ? NameKind::directory : kind);
}

// Matching ignores case and must cover the whole name, so a.txt.bak fails *.txt. A star also spans
// dots, a question mark takes exactly one character, and semicolons separate alternatives. "*.*"
// accepts names without a dot, and an empty pattern list matches nothing.
void FileDialogTest::patterns_match_as_desktop_dialogs_do() {
  QVERIFY(MatchesPatterns("A.TXT", "*.txt"));
  QVERIFY(MatchesPatterns("README", "*.*"));
  QVERIFY(MatchesPatterns("x.doc", "*.txt;*.doc"));
  QVERIFY(MatchesPatterns("a.txt", "?.txt"));
  QVERIFY(MatchesPatterns("report.final.txt", "*.txt"));
  QVERIFY(!MatchesPatterns("a.txt.bak", "*.txt"));
  QVERIFY(!MatchesPatterns("ab.txt", "?.txt"));
  QVERIFY(!MatchesPatterns("a.txt", ""));
}

void FileDialogTest::a_download_starts_with_its_name_and_moves_by_typed_names() {
  DownloadRequest("REPORT.TXT", Docs());
  FileDialogRequest& r = FileRequest();
  const Outcome outcome = Run(*session_, {}, Places(), [&](fdlgopen* dialog) {
    QCOMPARE(dialog->windowTitle(), QString("Download To"));
    QCOMPARE(NameBox(dialog)->text(), QString("REPORT.TXT"));
    QCOMPARE(NameBox(dialog)->selectedText(), QString("REPORT.TXT"));
    QCOMPARE(Child<QLabel>(dialog, "curdirec")->toolTip(), Docs());
    // The first filter, *.txt, also takes c.TXT. .hidden.txt fits the pattern too, but names with
    // a leading dot are not listed.
    QCOMPARE(Entries(Child<QListWidget>(dialog, "filelist")),
             (QStringList{"a.txt", "c.TXT", "with space.txt"}));
    QVERIFY(Entries(Child<QListWidget>(dialog, "direclist")).contains("sub"));
    QVERIFY(!Entries(Child<QListWidget>(dialog, "direclist")).contains(".hiddendir"));

    // OK on a pattern refilters the list, and OK on a folder moves there; neither closes the
    // dialog. The *.doc pattern no longer applies in sub, where x.txt is listed again.
    Type(dialog, "*.doc");
    PressOk(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(Entries(Child<QListWidget>(dialog, "filelist")), QStringList{"b.doc"});
    QCOMPARE(NameBox(dialog)->text(), QString("*.doc"));

    Type(dialog, "sub");
    PressOk(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->Folder(), Docs() + "/sub");
    QCOMPARE(Entries(Child<QListWidget>(dialog, "filelist")), QStringList{"x.txt"});

    // Typed without an extension, so the result shows DefaultExt being added: REPORT becomes
    // REPORT.TXT. No such file exists in sub, so the replace question does not come up.
    Type(dialog, "REPORT");
    PressOk(dialog);
  });
  QVERIFY(outcome.shown);
  QCOMPARE(outcome.error, QString());
  QCOMPARE(r.FileName, Docs() + "/sub/REPORT.TXT");
  QCOMPARE(r.FileTitle, QString("REPORT.TXT"));
  QVERIFY(!r.Cancelled);
}

void FileDialogTest::an_existing_file_is_replaced_only_when_the_person_says_so() {
  DownloadRequest("a.txt", Docs());
  SeenBox asked;
  const Outcome outcome = Run(*session_, {}, Places(), [&](fdlgopen* dialog) {
    // Both answers write to asked, so its count reaches 2. The second is armed only after the
    // first box has been answered, otherwise the two timers would compete for the same box.
    BoxAnswer no("nobut", &asked);
    PressOk(dialog);
    QVERIFY(dialog->isVisible());
    // After a No the dialog stays open with the name selected, ready to be typed over.
    QCOMPARE(NameBox(dialog)->selectedText(), QString("a.txt"));
    BoxAnswer yes("yesbut", &asked);
    PressOk(dialog);
  });
  QCOMPARE(outcome.error, QString());
  QCOMPARE(asked.count, 2);
  QCOMPARE(asked.text, Docs() + "/a.txt already exists. Do you want to replace it?");
  QCOMPARE(asked.title, QString("Download To"));
  QCOMPARE(FileRequest().FileName, Docs() + "/a.txt");

  // An upload does not ask: it reads the file.
  DownloadRequest("", Docs());
  // Replaces all the flags of the download request, including the one that asks before replacing.
  FileRequest().Flags = kFileMustExist;
  SeenBox none;
  Run(*session_, {}, Places(), [&](fdlgopen* dialog) {
    // Armed although no box is expected: if one came, it would be answered and counted instead of
    // blocking the test.
    BoxAnswer unasked("yesbut", &none);
    Type(dialog, "a.txt");
    PressOk(dialog);
  });
  QCOMPARE(none.count, 0);
  QCOMPARE(FileRequest().FileName, Docs() + "/a.txt");
}

void FileDialogTest::ok_shows_the_message_of_its_check_data() {
  QTest::addColumn<int>("flags");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("message");  // NAME stands for the full path; empty: accepted
  const QString path = "NAME Path does not exist. Please verify that the correct path is given.";
  QTest::newRow("missing file, must exist")
      << kFileMustExist << "nothere.txt"
      << "NAME Cannot find this file. Please verify that the correct path and filename are given.";
  // The missing folder is reported ahead of the missing file, even when only the file is required
  // to exist.
  QTest::newRow("missing folder, file must exist") << kFileMustExist << "nodir/x.txt" << path;
  QTest::newRow("missing folder, path must exist") << kFilePathMustExist << "nodir/x.txt" << path;
  QTest::newRow("missing folder, no flags") << 0 << "nodir/x.txt"
                                            << "";
  QTest::newRow("missing file, no flags") << 0 << "nothere.txt"
                                          << "";
  // Refused even without flags, unlike a plain name in a missing folder, which the row above the
  // previous one accepts.
  QTest::newRow("pattern in a missing folder") << 0 << "nodir/*.txt" << path;
  QTest::newRow("not valid") << 0 << "su*/x.txt"
                             << "NAME This filename is not valid.";
}

void FileDialogTest::ok_shows_the_message_of_its_check() {
  QFETCH(int, flags);
  QFETCH(QString, typed);
  QFETCH(QString, message);
  DownloadRequest("", Docs());
  FileRequest().Flags = flags;
  // Rows that are refused end with reject(), which must not raise an error here.
  FileRequest().CancelError = false;
  SeenBox seen;
  bool open_after = false;
  Run(*session_, {}, Places(), [&](fdlgopen* dialog) {
    seen = OkWithMessage(dialog, typed);
    // Noted before reject() below closes the dialog, because the checks after Run need to know
    // whether OK had left it open.
    open_after = dialog->isVisible();
    if (open_after) {
      QCOMPARE(NameBox(dialog)->selectedText(), typed);
      dialog->reject();
    }
  });
  if (message.isEmpty()) {
    QCOMPARE(seen.count, 0);
    QVERIFY(!open_after);
    // The accepted names already end in .txt, so no default extension is added and the path is
    // just docs plus the typed text.
    QCOMPARE(FileRequest().FileName, Docs() + "/" + typed);
  } else {
    QCOMPARE(seen.text, QString(message).replace("NAME", Docs() + "/" + typed));
    QCOMPARE(seen.title, QString("Download To"));
    QVERIFY(open_after);
  }
}

void FileDialogTest::a_proposed_name_is_checked_before_the_dialog_shows() {
  // One name for each cause: a wildcard in the folder part, a component over 255 bytes, and a NUL.
  for (const QString& bad : {QString("bad*/x.txt"), QString(256, u'n'), QString("a") + QChar(0)}) {
    DownloadRequest(bad, Docs());
    const Outcome outcome =
        Run(*session_, {}, Places(), [](fdlgopen* dialog) { dialog->reject(); });
    QCOMPARE(outcome.error, QString("Invalid file name!"));
    // The error must come before any window. The callback rejects the dialog only so that a
    // failure here would end quickly.
    QVERIFY(!outcome.shown);
  }
  // Blanks are allowed in names here; a trailing period goes.
  DownloadRequest("my report.txt.", Docs());
  QString proposed;
  Run(*session_, {}, Places(), [&](fdlgopen* dialog) {
    proposed = NameBox(dialog)->text();
    dialog->reject();
  });
  QCOMPARE(proposed, QString("my report.txt"));
  // A proposed folder or pattern decides where the dialog starts.
  DownloadRequest("sub/*.txt", "/");
  // The folder part of the proposal overrides the request's initial folder "/", and only the
  // pattern is left in the name box.
  QString folder;
  Run(*session_, {}, Places(), [&](fdlgopen* dialog) {
    folder = dialog->Folder();
    proposed = NameBox(dialog)->text();
    dialog->reject();
  });
  QCOMPARE(folder, Docs() + "/sub");
  QCOMPARE(proposed, QString("*.txt"));
}

void FileDialogTest::cancel_is_an_error_only_when_asked_and_changes_nothing() {
  DownloadRequest("a.txt", Docs());
  // Escape is tried here and the Cancel button in the second run, so both ways out are covered.
  Outcome outcome = Run(*session_, {}, Places(),
                        [](fdlgopen* dialog) { QTest::keyClick(NameBox(dialog), Qt::Key_Escape); });
  QCOMPARE(outcome.error, QString("Cancel was selected."));
  QVERIFY(FileRequest().Cancelled);
  // Still the bare proposed name: on a cancel the folder is not put in front of it.
  QCOMPARE(FileRequest().FileName, QString("a.txt"));

  FileRequest().CancelError = false;
  outcome = Run(*session_, {}, Places(),
                [](fdlgopen* dialog) { Child<QPushButton>(dialog, "btnCancel")->click(); });
  QCOMPARE(outcome.error, QString());
  QVERIFY(FileRequest().Cancelled);
}

void FileDialogTest::places_types_and_the_file_list() {
  DownloadRequest("", Docs());
  FileRequest().Flags = kFileMustExist;
  SeenBox invalid;
  Run(*session_, {}, Places(), [&](fdlgopen* dialog) {
    auto* drives = Child<QComboBox>(dialog, "drivelist");
    QCOMPARE(drives->currentText(), dir_.path());
    BoxAnswer ok("okbut", &invalid);
    drives->setCurrentIndex(2);
    // setCurrentIndex does not emit activated, which Qt sends only for a choice made by the user,
    // so the test emits it by hand.
    emit drives->activated(2);
    // A place that cannot be opened shows the message and puts the list back to the previous
    // place, with the folder unchanged.
    QCOMPARE(drives->currentText(), dir_.path());
    QCOMPARE(dialog->Folder(), Docs());
    drives->setCurrentIndex(0);
    emit drives->activated(0);
    QCOMPARE(dialog->Folder(), QString("/"));
    QCOMPARE(Child<QLabel>(dialog, "curdirec")->text(), QString("/"));

    // Back down the folder list, as a double click on each folder does.
    auto* folders = Child<QListWidget>(dialog, "direclist");
    // Empty parts are skipped because the path starts with a slash. The list is searched again at
    // every step, as each activation moves to another folder. When a name is listed more than
    // once, the last match is taken.
    for (const QString& step : QString(Docs()).split(u'/', Qt::SkipEmptyParts)) {
      const auto found = folders->findItems(step, Qt::MatchExactly);
      QVERIFY(!found.isEmpty());
      emit folders->itemActivated(found.back());
    }
    QCOMPARE(dialog->Folder(), Docs());

    auto* types = Child<QComboBox>(dialog, "filtdescs");
    types->setCurrentIndex(1);
    emit types->activated(1);
    QCOMPARE(NameBox(dialog)->text(), QString("*.doc"));
    // FilterIndex counts from 0: the DOC entry, second in kFilter, gives 1, and All Files gives 2.
    QCOMPARE(FileRequest().FilterIndex, 1);
    types->setCurrentIndex(2);
    emit types->activated(2);
    auto* files = Child<QListWidget>(dialog, "filelist");
    QCOMPARE(Entries(files), (QStringList{"a.txt", "b.doc", "c.TXT", "README", "with space.txt"}));
    QCOMPARE(NameBox(dialog)->text(), QString("*.*"));

    // Item rectangles are in viewport coordinates, so the clicks must go to the viewport and not
    // to the list itself.
    const QRect readme = files->visualItemRect(files->findItems("README", Qt::MatchExactly)[0]);
    QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, readme.center());
    QCOMPARE(NameBox(dialog)->text(), QString("README"));
    // A single click only copies the name into the box; the double click also accepts it and
    // closes the dialog.
    QTest::mouseDClick(files->viewport(), Qt::LeftButton, {}, readme.center());
  });
  QCOMPARE(invalid.text, "Drive " + dir_.path() + "/unplugged is invalid!");
  QCOMPARE(invalid.title, QString("Download To"));
  QCOMPARE(FileRequest().FileName, Docs() + "/README");
  QCOMPARE(FileRequest().FilterIndex, 2);
}

void FileDialogTest::the_folder_is_remembered_on_the_host_per_key_and_per_user() {
  TestHost host;
  QVERIFY(host.AddUser("alice", "alice-pw", false));
  QVERIFY(host.AddUser("bob", "bob-pw", false));
  QVERIFY(host.Serve());
  QVERIFY(host.StoreToken("alice", "alice", "alice-pw"));
  QVERIFY(host.StoreToken("bob", "bob", "bob-pw"));
  auto alice_library = pw::clientlib::make_library(host.ClientSettings("alice"));
  auto bob_library = pw::clientlib::make_library(host.ClientSettings("bob"));
  QVERIFY(alice_library->regapp(kApplicationName, 1));
  QVERIFY(bob_library->regapp(kApplicationName, 1));
  QVERIFY(alice_library->Connected());
  // Declared after the libraries they use, so they are destroyed before them.
  Session alice(*alice_library), bob(*bob_library);
  const QString root = dir_.path();
  QVERIFY(QDir::setCurrent(Docs()));  // the current folder's place is the test folder

  // Returns the folder the dialog opened in, noted before the steps in then can move it. An error
  // other than the cancel is returned in its place, so that a failed comparison shows its text.
  // The request's initial folder does not exist and must have no effect when a key is given.
  auto started_in = [&](Session& session, const QString& key, std::function<void(fdlgopen*)> then) {
    DownloadRequest("new.txt", "/ignored");
    QString folder;
    const Outcome outcome = Run(session, key, Places(), [&](fdlgopen* dialog) {
      folder = dialog->Folder();
      then(dialog);
    });
    return outcome.error.isEmpty() || outcome.error == "Cancel was selected." ? folder
                                                                              : outcome.error;
  };
  auto choose_in_sub = [](fdlgopen* dialog) {
    Type(dialog, "sub");
    PressOk(dialog);
    Type(dialog, "new.txt");
    PressOk(dialog);
  };
  // Moves to sub before cancelling, so that a folder wrongly stored on cancel would differ from
  // the starting one and be noticed.
  auto cancel_in_sub = [](fdlgopen* dialog) {
    Type(dialog, "sub");
    PressOk(dialog);
    dialog->reject();
  };

  // Nothing is stored yet, so the dialog opens in the test folder. Typing docs and then sub leads
  // to docs/sub, where new.txt is accepted.
  QCOMPARE(started_in(alice, "DnlDoc",
                      [&](fdlgopen* dialog) {
                        Type(dialog, "docs");
                        PressOk(dialog);
                        choose_in_sub(dialog);
                      }),
           root);
  QCOMPARE(FileRequest().FileName, Docs() + "/sub/new.txt");
  // The key follows the semicolon in the record name. The stored folder ends with a slash, while
  // Folder() returns it without one.
  QCOMPARE(QString::fromStdString(alice_library->sreadpkv("(h=n)saul:GCSFDLG.I;DnlDoc")),
           Docs() + "/sub/");
  QCOMPARE(started_in(alice, "DnlDoc", [](fdlgopen* dialog) { dialog->reject(); }),
           Docs() + "/sub");
  QCOMPARE(started_in(alice, "UpdDoc", cancel_in_sub), root);  // another key
  QCOMPARE(started_in(bob, "DnlDoc", cancel_in_sub), root);    // another user
  // A cancel stores nothing.
  QCOMPARE(started_in(alice, "UpdDoc", [](fdlgopen* dialog) { dialog->reject(); }), root);
  // Bob's record is empty although Alice stored a folder under the same key and he had moved to
  // sub before cancelling.
  QCOMPARE(QString::fromStdString(bob_library->sreadpkv("(h=n)saul:GCSFDLG.I;DnlDoc")), QString());
  // Both are freed while the host still exists: locals are destroyed in reverse order, so host,
  // declared first, goes last.
  alice_library->freeup();
  bob_library->freeup();
}

// The Q_OBJECT class is defined in a .cpp file, so the code that moc generates for it has to be
// included below.
QTEST_MAIN(FileDialogTest)
#include "fdlgopen_test.moc"
