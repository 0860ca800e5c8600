// Download and Upload from the main window against a real penwright-host: the file dialog as
// each action fills it, the file name from the server path alone, what reached the local disk
// and the host, every message, and the progress window with Cancel on both sides.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "client_fixture.h"
#include "common/filedialogrequest.h"
#include "common/text.h"
#include "windows/formprogress.h"

using namespace korve;
using namespace korve::testing;

namespace {

constexpr int kWait = 20000;
// This is 33,554,432 bytes, which the progress window shows as 33.6 MB because it counts in
// millions. The size gives a test time to press Cancel during the transfer.
constexpr qint64 kBigSize = 32 * 1024 * 1024;

// Counts the progress windows that were shown.
class ProgressWatch : public QObject {
 public:
  // A filter on the application sees the events of objects created later too, so it catches
  // progress windows that the main window makes for itself.
  ProgressWatch() { qApp->installEventFilter(this); }
  ~ProgressWatch() override { qApp->removeEventFilter(this); }
  int shown = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->objectName() == "formProgress") ++shown;
    // False lets the event go on to the window; true would swallow it and change what is being
    // tested.
    return false;
  }
};

QByteArray Digest(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// The first byte of each 4096-byte block holds the block's number modulo 256, so the block at
// 1,052,672, number 257, starts with 1. Neighbouring blocks that change places therefore change
// the digest. The fill letter tells the host's content from the uploaded one.
QByteArray BigBytes(char fill) {
  QByteArray bytes(kBigSize, fill);
  for (qint64 i = 0; i < kBigSize; i += 4096) bytes[i] = static_cast<char>(i / 4096);
  return bytes;
}

}  // namespace

// One host serves all the tests, while each test gets a new client. The local folder also lasts
// for the whole run, so the tests use different file names in it.
class TransfersTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void download_writes_the_file_chosen_under_the_proposed_name();
  void proposed_name_is_the_plain_name_of_the_server_path_data();
  void proposed_name_is_the_plain_name_of_the_server_path();
  void failed_download_says_so_and_writes_nothing();
  void path_with_a_double_quote_is_refused_before_the_fetch();
  void upload_stores_the_file_and_shows_the_new_modifier();
  void refused_upload_says_why();
  void cancelled_file_dialog_ends_without_a_message();
  void short_transfer_shows_no_progress_window();
  void cancelled_download_leaves_the_local_file_as_it_was();
  void cancelled_upload_leaves_the_hosts_file_as_it_was();

 private:
  // The host keeps its drive C: in a folder of its data, so C:\DOCS\X is the file drives/C/DOCS/X
  // there. This lets a test read and write the host's files without going through the client.
  QString HostFile(const QString& name) const {
    return host_->DataDir() + "/drives/C/DOCS/" + name;
  }
  QString Local(const QString& name) const { return local_.path() + "/" + name; }

  std::unique_ptr<TestHost> host_;
  QTemporaryDir local_;
  Client client_;
};

// Runs once, before the first test. The users, the group and the documents are entered by commands
// before the server starts, and the token comes last because it needs the server's port.
void TransfersTest::initTestCase() {
  host_ = std::make_unique<TestHost>();
  TestHost& h = *host_;
  QVERIFY(h.AddUser("sysop", "sysop-pw", true));
  QVERIFY(h.AddUser("alice", "alice-pw", false));
  QVERIFY(h.Put("sysop", "sa:addgroup", "PLANS|Project plans|alice\t"));
  auto add = [&](const QString& id, const QString& title, const QString& path) {
    return h.Put("sysop", "sa:adddoc", "PLANS\t" + id + "\t" + title + "\tdesc\tkeys\t" + path);
  };
  QVERIFY(add("ROADMAP", "Roadmap", "C:\\DOCS\\ROADMAP.TXT"));
  // The title has a backslash and the path has none. A name cut after the last backslash of the
  // whole entry would start inside the title.
  QVERIFY(add("FORWARD", "Notes\\Drafts", "C:/DOCS/FORWARD.TXT"));
  // This path and the next two end in something that cannot serve as a file name: two dots,
  // nothing at all, and a name with a control character.
  QVERIFY(add("DOTDOT", "Dots", "C:\\DOCS\\.."));
  QVERIFY(add("BARE", "Bare", "C:\\DOCS\\"));
  QVERIFY(add("CONTROL", "Control", QString("C:\\DOCS\\A") + QChar(7) + "B.TXT"));
  // No file is written for this entry, so its download has to fail on the host.
  QVERIFY(add("NOFILE", "No file", "C:\\DOCS\\NOFILE.TXT"));
  QVERIFY(add("UPLOAD", "Uploaded", "C:\\DOCS\\UPLOAD.TXT"));
  // The folder of this path does not exist on the host, so an upload to it has to fail.
  QVERIFY(add("BADDIR", "Bad folder", "C:\\NODIR\\X.TXT"));
  QVERIFY(add("BIG", "Big", "C:\\DOCS\\BIG.DAT"));
  QVERIFY(WriteFile(HostFile("ROADMAP.TXT"), "Q1: the catalogue\n"));
  QVERIFY(WriteFile(HostFile("FORWARD.TXT"), "forward\n"));
  QVERIFY(WriteFile(HostFile("UPLOAD.TXT"), "before the upload\n"));
  QVERIFY(WriteFile(HostFile("BIG.DAT"), BigBytes('h')));
  QVERIFY(h.Serve());
  QVERIFY(h.StoreToken("alice", "alice", "alice-pw"));
}

void TransfersTest::init() {
  // The delay and the dialog request belong to the whole process, and tests change both. Setting
  // them anew keeps a delay of 0 or an old folder from reaching the next test.
  ProgressWindowDelay() = std::chrono::milliseconds(500);
  FileRequest() = FileDialogRequest{};
  client_ = StartClient(*host_, "alice");
  QVERIFY(client_.loaded);
}

void TransfersTest::cleanup() {
  // The window works through the library, so it has to go first.
  client_.window.reset();
  client_.library.reset();
}

void TransfersTest::download_writes_the_file_chosen_under_the_proposed_name() {
  QVERIFY(client_.Choose("PLANS", "ROADMAP"));
  QString proposed;
  SeenBox seen;
  // The answers are set up before the click because the click returns only when the action and its
  // modal windows are over.
  Pending dialog(AnswerFileDialog(Local("roadmap-copy.txt"), &proposed));
  // No box is expected. If one comes, it is answered and counted, so the test fails on the count
  // instead of hanging in a modal window.
  Pending no_message(AnswerMessageBox("okbut", &seen));
  client_.Click("btnDownloadDocument");
  QCOMPARE(proposed, QString("ROADMAP.TXT"));
  QCOMPARE(ReadFile(Local("roadmap-copy.txt")), QByteArray("Q1: the catalogue\n"));
  QCOMPARE(seen.count, 0);
  // The folder of the choice is remembered for the next download.
  QCOMPARE(FileRequest().DialogTitle, QString("Download To"));
  QCOMPARE(FileRequest().Flags, kFileAskBeforeReplacing + kFileHideReadOnly + kFilePathMustExist);
}

// An empty second column means that the dialog opens with no name filled in.
void TransfersTest::proposed_name_is_the_plain_name_of_the_server_path_data() {
  QTest::addColumn<QString>("document");
  QTest::addColumn<QString>("proposed");
  QTest::newRow("forward slashes, a title with a backslash") << "FORWARD"
                                                             << "FORWARD.TXT";
  QTest::newRow("the name ..") << "DOTDOT"
                               << "";
  QTest::newRow("no name after the last backslash") << "BARE"
                                                    << "";
  QTest::newRow("a control character") << "CONTROL"
                                       << "";
}

void TransfersTest::proposed_name_is_the_plain_name_of_the_server_path() {
  QFETCH(QString, document);
  QFETCH(QString, proposed);
  QVERIFY(client_.Choose("PLANS", document));
  // Two dots, a bare folder and a control character all expect an empty name. Starting from other
  // text keeps those rows from passing when no dialog came up at all.
  QString shown = "(no dialog)";
  Pending dialog(AnswerModal("fdlgopen", [&](QWidget* window) {
    // The name is read before the click on Cancel, which ends the dialog.
    shown = Child<QLineEdit>(window, "filename")->text();
    Child<QPushButton>(window, "btnCancel")->click();
  }));
  client_.Click("btnDownloadDocument");
  QCOMPARE(shown, proposed);
}

void TransfersTest::failed_download_says_so_and_writes_nothing() {
  QVERIFY(client_.Choose("PLANS", "NOFILE"));
  SeenBox seen;
  Pending dialog(AnswerFileDialog(Local("nofile.txt")));
  Pending message(AnswerMessageBox("okbut", &seen));
  client_.Click("btnDownloadDocument");
  QCOMPARE(seen.count, 1);
  QCOMPARE(seen.text, QString("There was an error retrieving the document!"));
  QCOMPARE(seen.title, QString("Error"));
  // The message alone is not enough: a failed fetch must not leave an empty or partial file under
  // the chosen name either.
  QVERIFY(!QFile::exists(Local("nofile.txt")));
}

void TransfersTest::path_with_a_double_quote_is_refused_before_the_fetch() {
  QVERIFY(client_.Choose("PLANS", "ROADMAP"));
  SeenBox seen;
  // A double quote is allowed in a Unix file name, so the dialog can return such a path and the
  // refusal has to come from the client.
  const QString quoted = Local("say \"hi\".txt");
  Pending dialog(AnswerFileDialog(quoted));
  Pending message(AnswerMessageBox("okbut", &seen));
  client_.Click("btnDownloadDocument");
  QCOMPARE(seen.count, 1);
  QVERIFY2(seen.text.startsWith(quoted) && seen.text.contains("double quote"),
           qPrintable(seen.text));
  // As the request would have read it, the file would have gone to "say ".
  QVERIFY(!QFile::exists(Local("say ")));
  QVERIFY(!QFile::exists(quoted));
}

void TransfersTest::upload_stores_the_file_and_shows_the_new_modifier() {
  QVERIFY(client_.Choose("PLANS", "UPLOAD"));
  QVERIFY(WriteFile(Local("upload.txt"), "sent by alice\n"));
  SeenBox seen;
  Pending dialog(AnswerFileDialog(Local("upload.txt")));
  Pending message(AnswerMessageBox("okbut", &seen));
  client_.Click("btnUpdateDocument");
  QCOMPARE(seen.text, QString("Document updated successfully!"));
  QCOMPARE(seen.title, QString("Update"));
  QCOMPARE(ReadFile(HostFile("UPLOAD.TXT")), QByteArray("sent by alice\n"));
  // This asks the host itself for the details, so it proves the change there, apart from what the
  // window shows.
  QCOMPARE(Item(HostDetails(*host_, "alice", "PLANS", "UPLOAD"), 6), QString("alice"));
  // The panel is filled from an answer that may arrive after the click has returned, hence the
  // wait of up to 20 seconds.
  QTRY_COMPARE_WITH_TIMEOUT(client_.Panel("pnlLastUpdatedBy"), QString("alice"), kWait);
  QVERIFY(client_.Panel("pnlDateTime") != "NEVER");
  QCOMPARE(FileRequest().DialogTitle, QString("Document to Upload"));
  QCOMPARE(FileRequest().Flags & kFileMustExist, kFileMustExist);
}

void TransfersTest::refused_upload_says_why() {
  QVERIFY(client_.Choose("PLANS", "BADDIR"));
  QVERIFY(WriteFile(Local("baddir.txt"), "nowhere to go\n"));
  SeenBox seen;
  Pending dialog(AnswerFileDialog(Local("baddir.txt")));
  Pending message(AnswerMessageBox("okbut", &seen));
  client_.Click("btnUpdateDocument");
  QCOMPARE(seen.text,
           QString("There was an error updating the document on the server! Please check to be "
                   "sure the path and filename to the document are valid on the server."));
  QCOMPARE(seen.title, QString("Error"));
  // The refused upload must not have made the missing folder on the host.
  QVERIFY(!QDir(host_->DataDir() + "/drives/C/NODIR").exists());
}

void TransfersTest::cancelled_file_dialog_ends_without_a_message() {
  QVERIFY(client_.Choose("PLANS", "UPLOAD"));
  const QByteArray before = ReadFile(HostFile("UPLOAD.TXT"));
  SeenBox seen;
  Pending message(AnswerMessageBox("okbut", &seen));
  for (const char* button : {"btnDownloadDocument", "btnUpdateDocument"}) {
    // Made inside the loop, so that each of the two clicks has its own answer to its dialog.
    Pending dialog(CancelFileDialog());
    client_.Click(button);
  }
  QCOMPARE(seen.count, 0);
  QCOMPARE(ReadFile(HostFile("UPLOAD.TXT")), before);
}

void TransfersTest::short_transfer_shows_no_progress_window() {
  QVERIFY(client_.Choose("PLANS", "ROADMAP"));
  ProgressWatch watch;
  Pending dialog(AnswerFileDialog(Local("short.txt")));
  client_.Click("btnDownloadDocument");
  QCOMPARE(ReadFile(Local("short.txt")), QByteArray("Q1: the catalogue\n"));
  // The file has 18 bytes and should arrive well within the 500 milliseconds that init sets as the
  // delay, so the window has no time to appear.
  QCOMPARE(watch.shown, 0);
}

void TransfersTest::cancelled_download_leaves_the_local_file_as_it_was() {
  // With no delay the window comes up at once, while most of the 32 MiB should still be on the
  // way.
  ProgressWindowDelay() = std::chrono::milliseconds(0);
  QVERIFY(client_.Choose("PLANS", "BIG"));
  QVERIFY(WriteFile(Local("big.dat"), "the local file\n"));
  ProgressWatch watch;
  SeenBox seen;
  Pending dialog(AnswerFileDialog(Local("big.dat")));
  // The local file exists, so the dialog asks before replacing it. This answer is tied to the
  // words of that question, which keeps it apart from the box that counts unexpected messages.
  Pending replace(AnswerMessageBox("yesbut", nullptr, "already exists"));
  QString bytes_shown;
  Pending cancel(AnswerModal("formProgress", [&](QWidget* window) {
    bytes_shown = Child<QLabel>(window, "lblBytes")->text();
    Child<QPushButton>(window, "btnCancel")->click();
  }));
  Pending no_message(AnswerMessageBox("okbut", &seen));
  client_.Click("btnDownloadDocument");
  QCOMPARE(watch.shown, 1);
  QVERIFY2(bytes_shown.contains(" of 33.6 MB"), qPrintable(bytes_shown));
  // The replacement was agreed to, yet the old content must survive a cancelled download, so the
  // new bytes may not go into the file before they are complete.
  QCOMPARE(ReadFile(Local("big.dat")), QByteArray("the local file\n"));
  // A leftover part file with "big" in its name would make this 2. The check relies on the other
  // big files being written later: big-whole.dat below, and big-upload.dat in the next test.
  QCOMPARE(QDir(local_.path()).entryList(QDir::Files).filter("big").size(), 1);
  QCOMPARE(seen.count, 0);
  // Not cancelled, the same download goes through, with its window.
  Pending again(AnswerFileDialog(Local("big-whole.dat")));
  client_.Click("btnDownloadDocument");
  QCOMPARE(Digest(ReadFile(Local("big-whole.dat"))), Digest(BigBytes('h')));
  // The count goes on from the first download, so 2 means one window for each. The earlier cancel
  // answer must have been used up, or the second download would not be whole.
  QCOMPARE(watch.shown, 2);
}

void TransfersTest::cancelled_upload_leaves_the_hosts_file_as_it_was() {
  ProgressWindowDelay() = std::chrono::milliseconds(0);
  QVERIFY(client_.Choose("PLANS", "BIG"));
  // The host's file is filled with another letter, so even a partly replaced file would have a
  // different digest.
  QVERIFY(WriteFile(Local("big-upload.dat"), BigBytes('u')));
  const QByteArray before = Digest(ReadFile(HostFile("BIG.DAT")));
  SeenBox seen;
  Pending dialog(AnswerFileDialog(Local("big-upload.dat")));
  Pending cancel(AnswerModal(
      "formProgress", [](QWidget* window) { Child<QPushButton>(window, "btnCancel")->click(); }));
  Pending no_message(AnswerMessageBox("okbut", &seen));
  client_.Click("btnUpdateDocument");
  QCOMPARE(seen.count, 0);
  QCOMPARE(Digest(ReadFile(HostFile("BIG.DAT"))), before);
  // No part file is left beside the host's file.
  QCOMPARE(QDir(host_->DataDir() + "/drives/C/DOCS").entryList(QDir::Files).filter("BIG").size(),
           1);
}

// The tests open real windows, so this main makes a full application object, unlike one for tests
// without a display.
QTEST_MAIN(TransfersTest)
#include "transfers_test.moc"
