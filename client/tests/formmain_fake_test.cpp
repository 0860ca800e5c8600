// formMain's start-up where the library must fail on cue: no registration, no connection and
// the answers to the connection prompt, a connection that only works after asking, packets of
// no request of the window.
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstring>

#include "fake_library.h"
#include "gui_support.h"
#include "session/records.h"
#include "windows/formmain.h"

using namespace korve;
using namespace korve::testing;

namespace {

// The two spaces after the full stop matter only to the eye: the test that compares this text runs
// it through simplified(), which folds them into one.
constexpr const char* kPrompt =
    "You must be connected to use Worldgroup Penwright.  Would you like to connect now?";

// The value-initialised record is zero beyond what is set here, and copying one byte less than the
// field keeps its closing NUL. Passing the size to the string constructor keeps the zero bytes
// inside the record, where a plain C string would end at the first one.
std::string AdministratorRecord() {
  UserInfoRecord record{};
  std::strncpy(record.userid, "Sysop", sizeof record.userid - 1);
  record.flags = kAdministratorFlag;
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// Both values differ on purpose from the defaults, NOTEPAD.EXE and -1, so a test can tell whether
// this record was read or the window fell back.
std::string EditorRecord(const char* editor) {
  SettingsRecord record{};
  SetDefaultEditorText(record, editor);
  record.WarnDefault = 0;
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

bool Called(const FakeLibrary& library, const std::string& call) {
  return std::find(library.calls.begin(), library.calls.end(), call) != library.calls.end();
}

}  // namespace

class FormMainFakeTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void failed_registration_ends_without_a_message();
  void not_connected_and_no_ends_the_program();
  void yes_with_a_failing_connect_says_why_and_ends();
  void yes_with_a_late_connect_reads_the_user_information_again();
  void packets_of_no_request_change_nothing();

 private:
  // Assigned anew in each init(), which also removes the previous test's folder; cleanup() has
  // left that folder by then.
  std::unique_ptr<QTemporaryDir> home_;
  std::unique_ptr<FakeLibrary> library_;
  QString cwd_;
};

// Leaves the library unconnected and sets up only what it can answer. A test changes the library's
// switches before it calls Load(), because the whole start-up runs inside that call.
void FormMainFakeTest::init() {
  cwd_ = QDir::currentPath();
  home_ = std::make_unique<QTemporaryDir>();
  library_ = std::make_unique<FakeLibrary>();
  library_->home = home_->path().toStdString();
  library_->records["su:userinfo"] = AdministratorRecord();
  library_->records["saul:config"] = EditorRecord("kate");
  library_->listings["sa:grplst"] = {{"grplst PLANS", "Project plans|PLANS"}};
}

void FormMainFakeTest::cleanup() {
  QDir::setCurrent(cwd_);
}

// The exact list of calls is the point: after a refused registration the library is released at
// once, with no connection check, no record read and no "unrapp" for a registration that never
// took place.
void FormMainFakeTest::failed_registration_ends_without_a_message() {
  library_->regapp_result = 0;
  SeenBox seen;
  auto watch = AnswerMessageBox("okbut", &seen);
  formMain window(*library_);
  QSignalSpy ended(&window, &formMain::ProgramEnded);
  QVERIFY(!window.Load());
  QCOMPARE(ended.count(), 1);
  QCOMPARE(library_->calls, std::vector<std::string>({"regapp KORVEX", "freeup"}));
  // Gives a box that was merely posted for later the chance to open before the count is checked.
  QCoreApplication::processEvents();
  QCOMPARE(seen.count, 0);
  // No box came, so the watcher is still armed and holds the address of a local variable.
  delete watch;
}

void FormMainFakeTest::not_connected_and_no_ends_the_program() {
  SeenBox seen;
  AnswerMessageBox("nobut", &seen);
  formMain window(*library_);
  // Connected before Load(), since the signal is emitted while Load() is still running.
  QSignalSpy ended(&window, &formMain::ProgramEnded);
  QVERIFY(!window.Load());
  QCOMPARE(seen.count, 1);
  QCOMPARE(seen.text, QString(kPrompt).simplified());
  QCOMPARE(seen.title, QString("Unable to Start"));
  QVERIFY(!Called(*library_, "connect DEFAULT"));
  QCOMPARE(ended.count(), 1);
  // The unload releases the library, then ends the registration.
  const auto freeup = std::find(library_->calls.begin(), library_->calls.end(), "freeup");
  QVERIFY(freeup != library_->calls.end());
  QCOMPARE(*(freeup + 1), std::string("unrapp"));
  // The start-up made the documents folder before it checked the connection.
  QVERIFY(QDir(home_->path() + "/KORVEX/DOCUMENT").exists());
  QVERIFY(QFile::exists(home_->path() + "/KORVEX/KORVEX.HLP"));
}

// connect_succeeds keeps its default here, so the answer "yes" leads to a connect that fails. Both
// watchers are armed beforehand because the prompt and the error box open within the one call of
// Load().
void FormMainFakeTest::yes_with_a_failing_connect_says_why_and_ends() {
  library_->error_text = "Cannot reach 127.0.0.1:9: Connection refused";
  SeenBox prompt, error;
  AnswerMessageBox("yesbut", &prompt);
  AnswerMessageBox("okbut", &error);
  formMain window(*library_);
  QVERIFY(!window.Load());
  QVERIFY(Called(*library_, "connect DEFAULT"));
  QCOMPARE(prompt.count, 1);
  QCOMPARE(error.count, 1);
  QCOMPARE(error.title, QString("Error"));
  QCOMPARE(error.text, QString::fromStdString(library_->error_text));
  QVERIFY(Called(*library_, "unrapp"));
  QVERIFY(!Called(*library_, "rgtdpk sa:grplst"));
}

// The library starts unconnected and lets the connect that follows the prompt succeed, so whatever
// was read before the prompt has to be read again or stay at its default.
void FormMainFakeTest::yes_with_a_late_connect_reads_the_user_information_again() {
  library_->connect_succeeds = true;
  AnswerMessageBox("yesbut");
  formMain window(*library_);
  QVERIFY(window.Load());
  window.show();
  // Read again once connected: an administrator gets the catalogue buttons at once.
  QVERIFY(window.session().IsAdministrator());
  QCOMPARE(std::count(library_->calls.begin(), library_->calls.end(), "sreadpk su:userinfo"), 2);
  for (const char* name : {"btnAddGroup", "btnEditGroup", "btnDeleteGroup", "btnAddDocument",
                           "btnEditDocumentInfo", "btnDeleteDocument"})
    QVERIFY2(Child(&window, name)->isVisible(), name);
  // The settings were read before the connection: the defaults, this run.
  QCOMPARE(DefaultEditorText(window.session().Settings()), std::string("NOTEPAD.EXE"));
  // The record in the library holds 0 and "kate"; -1 and NOTEPAD.EXE therefore show that it was
  // not read again after connecting, unlike the user information.
  QCOMPARE(window.session().Settings().WarnDefault, -1);
  // The group listing still starts.
  auto* groups = Child<QListWidget>(&window, "lstGroups");
  QTRY_COMPARE(groups->count(), 1);
  QCOMPARE(window.DocumentListingHandle(), kNoRequest);
}

// First brings the window to a settled state with one group, one document and its details, then
// sends packets that a careless match would accept.
void FormMainFakeTest::packets_of_no_request_change_nothing() {
  library_->connected = true;
  library_->replies["sa:docinfo PLANS ROADMAP"] =
      "PLANS\tROADMAP\tRoadmap\tNext steps\tplan\tC:\\R.TXT\talice\t01/02/27\t10:00:00\t";
  library_->listings["sa:doclist PLANS"] = {
      {"doclist PLANS ROADMAP", "Roadmap\tPLANS\tROADMAP\tC:\\R.TXT"}};
  formMain window(*library_);
  QVERIFY(window.Load());
  window.show();
  auto* groups = Child<QListWidget>(&window, "lstGroups");
  auto* documents = Child<QListWidget>(&window, "lstDocuments");
  QTRY_COMPARE(groups->count(), 1);
  groups->setCurrentRow(0);
  QTRY_COMPARE(Child<QLabel>(&window, "pnlTitle")->text(), QString("Roadmap"));
  library_->Queue(0, pw::clientlib::kDynapakReceived, {"dirlist C:\\", "A.TXT\t"});
  // "grplstx" begins like the real "grplst", so comparing only the first letters would add a
  // second group. The packet after it has a believable document name but another kind of message,
  // so ignoring the kind would add a second document.
  library_->Queue(0, pw::clientlib::kDynapakReceived, {"grplstx PLANS", "Other|OTHER"});
  library_->Queue(0, "Something else", {"doclist PLANS X", "X\tPLANS\tX\t"});
  // An empty queue means that the packets have been taken out; checking the lists earlier would
  // prove nothing.
  QTRY_COMPARE(library_->Queued(), std::size_t{0});
  QCOMPARE(groups->count(), 1);
  QCOMPARE(documents->count(), 1);
  QCOMPARE(Child<QLabel>(&window, "pnlTitle")->text(), QString("Roadmap"));
  QVERIFY(window.isVisible());
}

QTEST_MAIN(FormMainFakeTest)
#include "formmain_fake_test.moc"
