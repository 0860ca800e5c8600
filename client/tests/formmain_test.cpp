// formMain against a real penwright-host: start-up as an administrator and as a plain user,
// the group and document listings, the details, a group chosen while a listing runs, the
// prompts of a first connection, log-ons that fail or are cancelled, the ways a session ends,
// Esc and Help.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>

#include <csignal>

#include "common/listentry.h"
#include "common/text.h"
#include "gui_support.h"
#include "test_host.h"
#include "windows/formhelp.h"
#include "windows/formmain.h"

using namespace korve;
using namespace korve::testing;

namespace {

// Upper limit in milliseconds for a wait on the real host. The QTRY macros return as soon as the
// condition holds, so a large value costs time only when a test fails.
constexpr int kWait = 20000;
// Must be large enough for the listing to be unfinished when its first rows have arrived;
// choosing_another_group_stops_the_running_listing checks that and fails with its own message
// otherwise.
constexpr int kBigGroupSize = 6000;
// Serves as title, description and keywords of the document LONG. It has to fit pnlTitle uncut,
// which the last test checks, so a longer text here would break that test.
const QString kLongTitle = "Annual report of the catalogue committee for the year 2026.";
const QString kLongUser = "abcdefghijklmnopqrstuvwxyz012";  // the longest user id
// These are hidden from a plain user altogether, while the transfer buttons below are visible to
// everyone and merely enabled or disabled with the choice of a document.
const char* const kCatalogueButtons[] = {"btnAddGroup",         "btnEditGroup",
                                         "btnDeleteGroup",      "btnAddDocument",
                                         "btnEditDocumentInfo", "btnDeleteDocument"};
const char* const kTransferButtons[] = {"btnDownloadDocument", "btnEditDocument",
                                        "btnUpdateDocument"};

// A started client: its library and its main window.
struct Client {
  // Declared before the window, which is built on a reference to it: members are destroyed in
  // reverse order, so the window goes first. Moving a Client moves only the pointers, and the
  // reference stays good.
  std::unique_ptr<pw::clientlib::ClientLibrary> library;
  std::unique_ptr<formMain> window;
  bool loaded = false;

  QListWidget* Groups() const { return Child<QListWidget>(window.get(), "lstGroups"); }
  QListWidget* Documents() const { return Child<QListWidget>(window.get(), "lstDocuments"); }
  // The text as displayed, which may be cut with an ellipsis; the whole value is then in the
  // label's tooltip.
  QString Panel(const char* name) const { return Child<QLabel>(window.get(), name)->text(); }
  bool Enabled(const char* name) const { return Child(window.get(), name)->isEnabled(); }
  bool Visible(const char* name) const { return Child(window.get(), name)->isVisible(); }
  QStringList Shown(QListWidget* list) const {
    QStringList shown;
    for (int row = 0; row < list->count(); ++row) shown << list->item(row)->text();
    return shown;
  }
  // Finds the row by an id inside the entry's data, not by its visible title. Without a match it
  // returns false and leaves the choice alone. Choosing the row that is already current changes no
  // selection, so nothing is requested again.
  bool Choose(QListWidget* list, const QString& id, int item) const {
    for (int row = 0; row < list->count(); ++row)
      if (Item(EntryText(list->item(row)), item) == id) {
        list->setCurrentRow(row);
        return true;
      }
    return false;
  }
  // Items count from 0 and the title comes first. In "Roadmap 2027, PLANS, ROADMAP, path" item 1
  // is the group id and item 2 the document id, hence the different numbers for the two lists.
  bool ChooseGroup(const QString& id) const { return Choose(Groups(), id, 1); }
  bool ChooseDocument(const QString& id) const { return Choose(Documents(), id, 2); }
  bool ListingRunning() const { return window->DocumentListingHandle() != kNoRequest; }
};

// Load() runs the whole start-up, prompts and log-on included, before this returns, so a test arms
// its watchers before it calls Start. A timeout of 0 keeps the one from the host's settings. A
// failed start still returns its window, unshown, so that the exit code can be read.
Client Start(const TestHost& host, const QString& client, int timeout_ms = 0) {
  Client started;
  pw::clientlib::Settings settings = host.ClientSettings(client);
  if (timeout_ms > 0) settings.timeout = std::chrono::milliseconds(timeout_ms);
  started.library = pw::clientlib::make_library(settings);
  started.window = std::make_unique<formMain>(*started.library);
  started.loaded = started.window->Load();
  if (started.loaded) started.window->show();
  return started;
}

// "AB:CD:..." of the SHA-256 of a PEM certificate's DER bytes.
QString Fingerprint(const QString& pem_file) {
  QFile file(pem_file);
  // An unreadable file gives an empty string, which the caller has to check before comparing.
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray base64;
  // Leaves out the BEGIN and END lines and joins the rest; trimming also removes a carriage return
  // at the end of a line.
  for (const QByteArray& line : file.readAll().split('\n'))
    if (!line.startsWith("-----")) base64 += line.trimmed();
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromBase64(base64), QCryptographicHash::Sha256);
  // 32 bytes give 64 hex digits and 31 colons, 95 characters in all. The trust test relies on this
  // length when it splits the text in two.
  return QString::fromLatin1(digest.toHex(':').toUpper());
}

// Types the password into the next log-on window and presses OK; `then` runs first, with the
// window, to look at it or to answer the next question.
QPointer<QTimer> LogOnWith(const QString& password, std::function<void(QWidget*)> then = {}) {
  // Only arms a watcher and returns, so password and callback are captured by value: they are used
  // long after this call has ended. The callback runs before OK is pressed because a watcher for
  // the next window must exist by then. The returned timer lets a test remove a watcher that may
  // not have fired.
  return AnswerModal("formLogin", [password, then](QWidget* login) {
    if (then) then(login);
    auto* edit = Child<QLineEdit>(login, "edtPassword");
    // The window can open again with the earlier password still in the field, and typing would add
    // to it.
    edit->clear();
    QTest::keyClicks(edit, password);
    Child<QPushButton>(login, "btnOK")->click();
  });
}

// A port whose connections the kernel takes in and nobody ever speaks on.
class MuteListener {
 public:
  // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then reads
  // back. Since nothing calls accept, a client's connection completes in the backlog and then
  // stays silent. If a step fails, port_ remains 0, which the test checks for.
  MuteListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~MuteListener() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  MuteListener(const MuteListener&) = delete;
  MuteListener& operator=(const MuteListener&) = delete;
  quint16 Port() const { return port_; }

 private:
  int fd_;
  quint16 port_ = 0;
};

// Compares pixels, so the label's own picture has to measure 16 by 16 as well: images of different
// sizes are never equal.
bool PictureIs(const QListWidgetItem* entry, const QLabel* picture) {
  return entry->icon().pixmap(16, 16).toImage() == picture->pixmap().toImage();
}

}  // namespace

// Most tests share one host, filled once in initTestCase, and those that need a special profile
// write it under a name of their own. A test that kills or stops its host must start a separate
// one, as lost_session_is_reported_before_the_window_closes does.
class FormMainTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void administrator_sees_every_group_and_the_catalogue_buttons();
  void plain_user_sees_member_groups_without_the_catalogue_buttons();
  void choosing_a_group_shows_its_documents_and_the_first_ones_details();
  void group_without_documents_leaves_the_details_empty();
  void choosing_another_group_stops_the_running_listing();
  void escape_opens_about_and_help_shows_the_contents();
  void first_connection_asks_to_trust_the_host_and_to_log_on();
  void administrator_who_logs_on_in_the_window_gets_the_catalogue_buttons();
  void unreachable_host_opens_the_log_on_window_again_with_what_was_typed();
  void cancel_after_a_refused_log_on_ends_without_a_message();
  void cancel_while_connecting_ends_at_once_without_a_message();
  void changed_certificate_is_refused_with_a_message();
  // Qt Test calls a slot with the suffix _data to fill the table for the test of the same name and
  // does not count it as a test.
  void lost_session_is_reported_before_the_window_closes_data();
  void lost_session_is_reported_before_the_window_closes();
  void documents_are_painted_while_they_arrive();
  void long_details_end_in_an_ellipsis_with_the_whole_value_as_tooltip();

 private:
  std::unique_ptr<TestHost> host_;
  QString cwd_;
};

// A check that fails here returns at once, and Qt Test then skips all the tests. The counts they
// expect, five groups for sysop and four for alice, come from the groups added below; a new group
// changes them.
void FormMainTest::initTestCase() {
  host_ = std::make_unique<TestHost>();
  TestHost& h = *host_;
  QVERIFY(h.AddUser("sysop", "sysop-pw", true));
  QVERIFY(h.AddUser("alice", "alice-pw", false));
  const QString tab = "\t";
  // The data is id, title and members, separated by bars, with a tab after each member. BOARD has
  // no members, which is why alice does not see it, and EMPTY gets a member but no document.
  QVERIFY(h.Put("sysop", "sa:addgroup", "PLANS|Project plans|alice\tbob\t"));
  QVERIFY(h.Put("sysop", "sa:addgroup", "MINUTES|Meeting minutes|alice\t"));
  QVERIFY(h.Put("sysop", "sa:addgroup", "EMPTY|Empty group|alice\t"));
  QVERIFY(h.Put("sysop", "sa:addgroup", "BOARD|Board papers|"));
  QVERIFY(h.Put("sysop", "sa:addgroup", "BIG|Big group|alice\t"));
  // The fields are group id, document id, title, description, keywords and server path. The
  // documents are added out of alphabetical order so that the sorted list can be told from the
  // order of entry.
  QVERIFY(h.Put("sysop", "sa:adddoc",
                "PLANS\tROADMAP\tRoadmap 2027\tWhat we build next\tplan roadmap\t"
                "C:\\DOCS\\ROADMAP.TXT"));
  QVERIFY(h.Put("sysop", "sa:adddoc",
                "PLANS\tBUDGET\tBudget\tCosts and funding\tmoney\tC:\\DOCS\\BUDGET.CSV"));
  QVERIFY(h.Put("sysop", "sa:adddoc",
                "PLANS\tSTAFFING\tStaffing plan\tWho works on what\tpeople\tC:\\DOCS\\STAFF.TXT"));
  QVERIFY(h.Put("sysop", "sa:adddoc",
                "MINUTES\tM0112\tMinutes 12 January\tWeekly meeting\tminutes\tC:\\DOCS\\M.TXT"));
  QVERIFY(QDir().mkpath(h.DataDir() + "/drives/C/DOCS"));
  QTemporaryDir local;
  QFile roadmap(local.path() + "/roadmap.txt");
  QVERIFY(roadmap.open(QIODevice::WriteOnly));
  roadmap.write("Q1: the catalogue\n");
  // Closing writes out what is still buffered; the commands below open the file by its name.
  roadmap.close();
  // Stores ROADMAP as alice, which gives its details a user and a time. BUDGET is never stored,
  // and a test relies on it showing "NEVER".
  QVERIFY(h.Command({"put", h.DataDir(), "--as", "alice", "--console", "/dev/null",
                     "saf:putdoc PLANS ROADMAP", "--file", roadmap.fileName()}));
  // Details as long as their fields allow, stored by a user whose id is as long as allowed.
  QVERIFY(h.AddUser(kLongUser, "long-pw", true));
  QVERIFY(h.Put("sysop", "sa:adddoc",
                "BOARD\tLONG\t" + kLongTitle + "\t" + kLongTitle + "\t" + kLongTitle +
                    "\tC:\\DOCS\\LONG.TXT"));
  QVERIFY(h.Command({"put", h.DataDir(), "--as", kLongUser, "--console", "/dev/null",
                     "saf:putdoc BOARD LONG", "--file", roadmap.fileName()}));
  QVERIFY(h.Serve());
  QVERIFY(h.StoreToken("sysop", "sysop", "sysop-pw"));
  QVERIFY(h.StoreToken("alice", "alice", "alice-pw"));
  // Enough documents that their listing is still running when another group is chosen.
  auto sysop = h.Connect("sysop");
  QVERIFY(sysop);
  // The number is padded to four digits, so 7 becomes D0007 and the last one is D5999; the order
  // by text is then also the order by number. The keywords are left empty. One open session serves
  // for all the entries.
  for (int i = 0; i < kBigGroupSize; ++i) {
    const QString id = QString("D%1").arg(i, 4, 10, QChar('0'));
    const std::string data =
        ("BIG\t" + id + "\tEntry " + id + "\tbulk\t\tC:\\BIG\\" + id + ".TXT").toStdString();
    QCOMPARE(sysop->swrtdpkv("sa:adddoc", -1, data.c_str()), std::string("OK"));
  }
  sysop->freeup();
}

// Taken before each test and restored after it, so that a test which changes the working directory
// does not affect the next.
void FormMainTest::init() {
  cwd_ = QDir::currentPath();
}

void FormMainTest::cleanup() {
  QDir::setCurrent(cwd_);
}

void FormMainTest::administrator_sees_every_group_and_the_catalogue_buttons() {
  Client c = Start(*host_, "sysop");
  QVERIFY(c.loaded);
  QVERIFY(c.window->session().IsAdministrator());
  QTRY_COMPARE_WITH_TIMEOUT(c.Groups()->count(), 5, kWait);
  // Alphabetical by title, although PLANS was the first group added.
  QCOMPARE(c.Shown(c.Groups()), QStringList({"Big group", "Board papers", "Empty group",
                                             "Meeting minutes", "Project plans"}));
  const auto* closed = Child<QLabel>(c.window.get(), "picClosed");
  // The label is never shown; it only holds the picture that the entries of the list are compared
  // with.
  QVERIFY(!closed->isVisible());
  for (int row = 0; row < c.Groups()->count(); ++row)
    QVERIFY(PictureIs(c.Groups()->item(row), closed));
  for (const char* name : kCatalogueButtons) QVERIFY2(c.Visible(name), name);
  // Nothing chosen yet: only adding a group.
  QVERIFY(c.Enabled("btnAddGroup"));
  for (const char* name : {"btnEditGroup", "btnDeleteGroup", "btnAddDocument",
                           "btnEditDocumentInfo", "btnDeleteDocument"})
    QVERIFY2(!c.Enabled(name), name);
  for (const char* name : kTransferButtons) QVERIFY2(!c.Enabled(name), name);

  // The group's only document is chosen without a click, and its title shows that the details have
  // arrived. With both a group and a document chosen, all nine buttons have to be enabled.
  QVERIFY(c.ChooseGroup("MINUTES"));
  QTRY_COMPARE_WITH_TIMEOUT(c.Panel("pnlTitle"), QString("Minutes 12 January"), kWait);
  for (const char* name : kCatalogueButtons) QVERIFY2(c.Enabled(name), name);
  for (const char* name : kTransferButtons) QVERIFY2(c.Enabled(name), name);

  // Ctrl+click takes a choice back: with nothing chosen, there is nothing to act on.
  auto unchoose = [](QListWidget* list) {
    // The click goes to the viewport because visualItemRect gives viewport coordinates. Ctrl+click
    // clears the selection but can leave the item current, so the result is judged by
    // selectedItems() and not by currentItem().
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list->visualItemRect(list->currentItem()).center());
    return list->selectedItems().isEmpty();
  };
  // The document is released first, while its group is still chosen: this shows that the group's
  // buttons depend on the group alone. The other way round could not tell the two apart.
  QVERIFY(unchoose(c.Documents()));
  for (const char* name : {"btnEditDocumentInfo", "btnDeleteDocument"})
    QVERIFY2(!c.Enabled(name), name);
  for (const char* name : kTransferButtons) QVERIFY2(!c.Enabled(name), name);
  QVERIFY(c.Enabled("btnEditGroup"));
  QVERIFY(unchoose(c.Groups()));
  for (const char* name : {"btnEditGroup", "btnDeleteGroup", "btnAddDocument"})
    QVERIFY2(!c.Enabled(name), name);
  QVERIFY(c.Enabled("btnAddGroup"));
}

void FormMainTest::plain_user_sees_member_groups_without_the_catalogue_buttons() {
  Client c = Start(*host_, "alice");
  QVERIFY(c.loaded);
  QVERIFY(!c.window->session().IsAdministrator());
  // Four of the five groups, because BOARD lists no members.
  QTRY_COMPARE_WITH_TIMEOUT(c.Groups()->count(), 4, kWait);
  QVERIFY(!c.Shown(c.Groups()).contains("Board papers"));
  for (const char* name : kCatalogueButtons) QVERIFY2(!c.Visible(name), name);
  QVERIFY(c.ChooseGroup("PLANS"));
  QTRY_VERIFY_WITH_TIMEOUT(!c.Panel("pnlTitle").isEmpty(), kWait);
  for (const char* name : kTransferButtons) QVERIFY2(c.Enabled(name), name);
  // Checked once more, since choosing a group and a document updates the buttons and must not
  // bring the hidden ones back.
  for (const char* name : kCatalogueButtons) QVERIFY2(!c.Visible(name), name);
}

void FormMainTest::choosing_a_group_shows_its_documents_and_the_first_ones_details() {
  Client c = Start(*host_, "alice");
  QVERIFY(c.loaded);
  QTRY_COMPARE_WITH_TIMEOUT(c.Groups()->count(), 4, kWait);
  QVERIFY(c.ChooseGroup("MINUTES"));
  // Waits until the panels are filled; otherwise the check that the next choice empties them would
  // pass without anything to empty.
  QTRY_COMPARE_WITH_TIMEOUT(c.Panel("pnlTitle"), QString("Minutes 12 January"), kWait);

  // No event is processed between this choice and the checks below, so they hold only if the
  // selection handler itself clears the list and the panels. A wait placed in between would hide a
  // late clearing.
  QVERIFY(c.ChooseGroup("PLANS"));
  // At once: the old group's documents and details are gone.
  QCOMPARE(c.Documents()->count(), 0);
  for (const char* panel :
       {"pnlTitle", "pnlDescription", "pnlKeywords", "pnlLastUpdatedBy", "pnlDateTime"})
    QCOMPARE(c.Panel(panel), QString());
  const auto* closed = Child<QLabel>(c.window.get(), "picClosed");
  const auto* open = Child<QLabel>(c.window.get(), "picOpen");
  // Guards the loop below: if both pictures were the same, each entry would match whichever one it
  // was compared with.
  QVERIFY(open->pixmap().toImage() != closed->pixmap().toImage());
  for (int row = 0; row < c.Groups()->count(); ++row) {
    const bool chosen = Item(EntryText(c.Groups()->item(row)), 1) == "PLANS";
    QVERIFY(PictureIs(c.Groups()->item(row), chosen ? open : closed));
  }

  QTRY_COMPARE_WITH_TIMEOUT(c.Documents()->count(), 3, kWait);
  QCOMPARE(c.Shown(c.Documents()), QStringList({"Budget", "Roadmap 2027", "Staffing plan"}));
  // The first document is chosen without a click; it has never been stored.
  QCOMPARE(c.Documents()->currentRow(), 0);
  // The details come in an answer of their own after the list entry, hence a second wait.
  QTRY_COMPARE_WITH_TIMEOUT(c.Panel("pnlTitle"), QString("Budget"), kWait);
  QCOMPARE(c.Panel("pnlDescription"), QString("Costs and funding"));
  QCOMPARE(c.Panel("pnlKeywords"), QString("money"));
  QCOMPARE(c.Panel("pnlLastUpdatedBy"), QString());
  QCOMPARE(c.Panel("pnlDateTime"), QString("NEVER"));

  QVERIFY(c.ChooseDocument("ROADMAP"));
  QTRY_COMPARE_WITH_TIMEOUT(c.Panel("pnlTitle"), QString("Roadmap 2027"), kWait);
  QCOMPARE(c.Panel("pnlLastUpdatedBy"), QString("alice"));
  // Only the form can be checked, such as "03/09/27 - 14:05:00", because the time is that of the
  // run in which initTestCase stored the document.
  QVERIFY2(QRegularExpression(R"(^\d\d/\d\d/\d\d - \d\d:\d\d:\d\d$)")
               .match(c.Panel("pnlDateTime"))
               .hasMatch(),
           qPrintable(c.Panel("pnlDateTime")));
  // The whole entry travels with the list: title, group id, document id, server path.
  QCOMPARE(EntryText(c.Documents()->currentItem()),
           QString("Roadmap 2027\tPLANS\tROADMAP\tC:\\DOCS\\ROADMAP.TXT"));
}

void FormMainTest::group_without_documents_leaves_the_details_empty() {
  Client c = Start(*host_, "alice");
  QVERIFY(c.loaded);
  QTRY_COMPARE_WITH_TIMEOUT(c.Groups()->count(), 4, kWait);
  // Chosen as soon as another group's first document is, whose details are then still on
  // their way: they do not belong to the group chosen now.
  QMetaObject::Connection once;
  bool chosen = false;
  // The queued connection lets the window finish handling the selection of the first document
  // before EMPTY is chosen from the event loop. The handler disconnects itself first, so a later
  // change of the selection does not choose again.
  once = QObject::connect(
      c.Documents(), &QListWidget::itemSelectionChanged, c.window.get(),
      [&] {
        QObject::disconnect(once);
        chosen = c.ChooseGroup("EMPTY");
      },
      Qt::QueuedConnection);
  QVERIFY(c.ChooseGroup("PLANS"));
  QTRY_VERIFY_WITH_TIMEOUT(chosen, kWait);
  QTRY_VERIFY_WITH_TIMEOUT(!c.ListingRunning(), kWait);
  // Answered after everything asked for before it.
  QVERIFY(!c.window->session().Query("sa:docinfo MINUTES M0112").empty());
  // Delivers what arrived along with the query's answer, so that late details of the PLANS
  // document would show up in the checks below.
  QCoreApplication::processEvents();
  QCOMPARE(c.Documents()->count(), 0);
  for (const char* name : kTransferButtons) QVERIFY2(!c.Enabled(name), name);
  for (const char* panel :
       {"pnlTitle", "pnlDescription", "pnlKeywords", "pnlLastUpdatedBy", "pnlDateTime"})
    QCOMPARE(c.Panel(panel), QString());
}

void FormMainTest::choosing_another_group_stops_the_running_listing() {
  Client c = Start(*host_, "alice");
  QVERIFY(c.loaded);
  QTRY_COMPARE_WITH_TIMEOUT(c.Groups()->count(), 4, kWait);
  // Waits for the first entries only: a listing streamed fast could end within a polling step.
  QSignalSpy inserted(c.Documents()->model(), &QAbstractItemModel::rowsInserted);
  QVERIFY(c.ChooseGroup("BIG"));
  // Rows may already have come in during the choice, and wait() counts only signals emitted after
  // it starts; without the first condition the test could wait for nothing.
  QVERIFY(!inserted.isEmpty() || inserted.wait(kWait));
  // Counted at once, before another event can add rows, to show below that the listing was cut off
  // partway.
  const int arrived = c.Documents()->count();
  QVERIFY2(c.ListingRunning() && arrived < kBigGroupSize, "the big listing ended too soon");
  QVERIFY(c.ChooseGroup("MINUTES"));
  QTRY_VERIFY_WITH_TIMEOUT(!c.ListingRunning(), kWait);
  // A request answered after the listing ended: anything of the old listing still on its way
  // would have arrived before it.
  QVERIFY(!c.window->session().Query("sa:docinfo MINUTES M0112").empty());
  QCoreApplication::processEvents();
  // A single leftover row of BIG would raise the count; the group id of the remaining row then
  // shows that it belongs to the new listing.
  QCOMPARE(c.Documents()->count(), 1);
  QCOMPARE(Item(EntryText(c.Documents()->item(0)), 1), QString("MINUTES"));
  QTRY_COMPARE_WITH_TIMEOUT(c.Panel("pnlTitle"), QString("Minutes 12 January"), kWait);
}

void FormMainTest::escape_opens_about_and_help_shows_the_contents() {
  Client c = Start(*host_, "alice");
  QVERIFY(c.loaded);
  bool about_seen = false;
  AnswerModal("formAbout", [&](QWidget* about) {
    about_seen = true;
    Child<QPushButton>(about, "btnClose")->click();
  });
  c.window->activateWindow();
  // Keyboard shortcuts in Qt act only in the active window, so the key has to wait for the
  // activation.
  QVERIFY(QTest::qWaitForWindowActive(c.window.get()));
  // The About window has to open and close within this call, because about_seen is checked right
  // after it without a wait. Esc must not close the main window either.
  QTest::keyClick(Child(c.window.get(), "lstGroups"), Qt::Key_Escape);
  QVERIFY(about_seen);
  QVERIFY(c.window->isVisible());

  QTest::mouseClick(Child<QPushButton>(c.window.get(), "btnHelp"), Qt::LeftButton);
  // Help is not modal: the click returns with the window still open, and the test reads it
  // directly instead of through a watcher. It is closed before the main window goes away.
  formHelp* help = formHelp::Current();
  QVERIFY(help);
  QTRY_VERIFY(help->isVisible());
  auto* text = Child<QTextBrowser>(help, "txtHelp");
  QCOMPARE(text->source().fragment(), QString("contents"));
  QVERIFY(text->toPlainText().contains("Penwright Help"));
  help->close();
}

void FormMainTest::first_connection_asks_to_trust_the_host_and_to_log_on() {
  // No certificate in the profile and no token: the host is unknown and a password is needed.
  QVERIFY(host_->WriteProfile("alice-new", "alice", host_->Port(), QString()));
  const QString fingerprint = Fingerprint(host_->Certificate());
  QVERIFY(!fingerprint.isEmpty());
  // This start-up brings up two message boxes, so each watcher is given words from the text of the
  // one it has to answer.
  SeenBox prompt, trust;
  AnswerMessageBox("yesbut", &prompt, "must be connected");
  // The fingerprint in whole bytes, 16 to a line; Enter would not trust it.
  QStringList trust_lines;
  bool no_is_default = false;
  AnswerModal(
      "gcsmsgbx",
      [&](QWidget* box) {
        trust_lines = Child(box, "msgtext")->property("text").toString().split("\r\n");
        // Read before the click, because the box and its buttons may be gone afterwards.
        no_is_default = Child<QPushButton>(box, "nobut")->isDefault();
        ++trust.count;
        Child<QPushButton>(box, "yesbut")->click();
      },
      [](QWidget* box) { return BoxText(box).contains("not known yet"); });
  QString asked_user;
  bool ok_without_password = true;
  AnswerModal("formLogin", [&](QWidget* login) {
    asked_user = Child<QLineEdit>(login, "edtUserId")->text();
    auto* ok = Child<QPushButton>(login, "btnOK");
    // Has to be read before the password is typed, since it shows that OK is disabled while the
    // field is empty.
    ok_without_password = ok->isEnabled();
    QTest::keyClicks(Child<QLineEdit>(login, "edtPassword"), "alice-pw");
    Child<QCheckBox>(login, "chkRemember")->setChecked(true);
    ok->click();
  });
  {
    // The inner block destroys the first client before the second one starts with the same
    // profile.
    Client c = Start(*host_, "alice-new");
    QVERIFY(c.loaded);
    QCOMPARE(prompt.count, 1);
    QCOMPARE(trust.count, 1);
    QVERIFY(no_is_default);
    // The first 47 characters are 16 bytes with 15 colons between them. Position 47 is the colon
    // at the line break, which the box leaves out, so the second line starts at position 48.
    QVERIFY2(trust_lines.contains(fingerprint.left(47)), qPrintable(trust_lines.join('|')));
    QVERIFY(trust_lines.contains(fingerprint.mid(48)));
    QCOMPARE(asked_user, QString("alice"));
    QVERIFY(!ok_without_password);
    QTRY_COMPARE_WITH_TIMEOUT(c.Groups()->count(), 4, kWait);
    c.window->close();
  }
  // The next start connects without a question; the password was not kept.
  SeenBox unexpected;
  // Should the prompt appear after all, "no" ends the start-up and the test fails instead of
  // waiting for an answer.
  auto watch = AnswerMessageBox("nobut", &unexpected);
  Client again = Start(*host_, "alice-new");
  QVERIFY(again.loaded);
  QCOMPARE(unexpected.count, 0);
  delete watch;
  const QString config = QString::fromStdString(host_->ClientSettings("alice-new").config_dir);
  // Searches each file directly in the profile's folder for the password in plain text; the box to
  // remember the log-on was ticked, so something has been stored there.
  for (const QFileInfo& file : QDir(config).entryInfoList(QDir::Files)) {
    QFile f(file.filePath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY2(!f.readAll().contains("alice-pw"), qPrintable(file.fileName()));
  }
}

// The profile already holds the host's certificate, so no question about trust comes up and the
// log-on is the only step. Before it the user's rights cannot be known, and the buttons must
// appear once it succeeds.
void FormMainTest::administrator_who_logs_on_in_the_window_gets_the_catalogue_buttons() {
  QVERIFY(host_->WriteProfile("sysop-new", "sysop", host_->Port(), host_->Certificate()));
  AnswerMessageBox("yesbut", nullptr, "must be connected");
  LogOnWith("sysop-pw");
  Client c = Start(*host_, "sysop-new");
  QVERIFY(c.loaded);
  QVERIFY(c.window->session().IsAdministrator());
  for (const char* name : kCatalogueButtons) QVERIFY2(c.Visible(name), name);
  QTRY_COMPARE_WITH_TIMEOUT(c.Groups()->count(), 5, kWait);
}

void FormMainTest::unreachable_host_opens_the_log_on_window_again_with_what_was_typed() {
  TestHost stopped;  // nothing listens on the port of a host that has stopped
  // Serving once yields a real port number, which must be read before the host stops.
  QVERIFY(stopped.Serve());
  const quint16 closed_port = stopped.Port();
  stopped.Stop();
  QVERIFY(host_->WriteProfile("alice-typo", "alice", closed_port, host_->Certificate()));
  AnswerMessageBox("yesbut", nullptr, "must be connected");
  QString problem, port_shown, password_kept;
  bool remember_kept = false;
  QPointer<QTimer> second;
  auto first = LogOnWith("alice-pw", [&](QWidget* login) {
    Child<QCheckBox>(login, "chkRemember")->setChecked(true);
    // Armed inside the callback, and so before LogOnWith presses OK in the first window, which is
    // what makes the second one open.
    second = AnswerModal("formLogin", [&](QWidget* again) {
      problem = Child<QLabel>(again, "lblMessage")->text();
      port_shown = Child<QLineEdit>(again, "edtPort")->text();
      password_kept = Child<QLineEdit>(again, "edtPassword")->text();
      remember_kept = Child<QCheckBox>(again, "chkRemember")->isChecked();
      // Only the port is corrected. The log-on succeeds just with what the window kept, so the
      // password was really retained and not merely displayed.
      Child<QLineEdit>(again, "edtPort")->setText(QString::number(host_->Port()));
      Child<QPushButton>(again, "btnOK")->click();
    });
  });
  Client c = Start(*host_, "alice-typo");
  QVERIFY(c.loaded);
  // Compares only the beginning, as the reason that follows is worded by the system.
  QVERIFY2(problem.startsWith(QString("Cannot reach 127.0.0.1:%1").arg(closed_port)),
           qPrintable(problem));
  QCOMPARE(port_shown, QString::number(closed_port));
  QCOMPARE(password_kept, QString("alice-pw"));
  QVERIFY(remember_kept);
  QTRY_COMPARE_WITH_TIMEOUT(c.Groups()->count(), 4, kWait);
  // Saved once the log-on succeeded, with the port that worked.
  QFile profile(QString::fromStdString(host_->ClientSettings("alice-typo").config_dir) +
                "/profiles.ini");
  QVERIFY(profile.open(QIODevice::ReadOnly));
  QVERIFY(profile.readAll().contains(QString("port=%1").arg(host_->Port()).toUtf8()));
}

// A refused password and an unreachable host differ in one point: the window opens again in both
// cases, but here with the password field empty.
void FormMainTest::cancel_after_a_refused_log_on_ends_without_a_message() {
  QVERIFY(host_->WriteProfile("alice-wrong", "alice", host_->Port(), host_->Certificate()));
  AnswerMessageBox("yesbut", nullptr, "must be connected");
  QString problem, password_left;
  QPointer<QTimer> cancel;
  auto wrong = LogOnWith("wrong", [&](QWidget*) {
    cancel = AnswerModal("formLogin", [&](QWidget* again) {
      problem = Child<QLabel>(again, "lblMessage")->text();
      password_left = Child<QLineEdit>(again, "edtPassword")->text();
      Child<QPushButton>(again, "btnCancel")->click();
    });
  });
  SeenBox error;
  // Stands by for an error box that must not come; if it did, it would be closed and counted
  // instead of holding up the test. The exit code 0 marks an end the person chose.
  auto box = AnswerMessageBox("okbut", &error);
  Client c = Start(*host_, "alice-wrong");
  QVERIFY(!c.loaded);
  QVERIFY(c.window->Ended());
  QCOMPARE(problem, QString("Login failed: unknown user or wrong password"));
  QCOMPARE(password_left, QString());  // a refused password is typed afresh
  QCOMPARE(error.count, 0);
  QCOMPARE(c.window->ExitCode(), 0);
  delete box;
}

void FormMainTest::cancel_while_connecting_ends_at_once_without_a_message() {
  // A port that takes connections in and never answers: the handshake would wait 20 s.
  MuteListener mute;
  QVERIFY(mute.Port() != 0);
  QVERIFY(host_->WriteProfile("alice-mute", "alice", mute.Port(), host_->Certificate()));
  AnswerMessageBox("yesbut", nullptr, "must be connected");
  QString shown;
  // Invalid until start() is called, so isValid() below also proves that the window with the
  // Cancel button did appear.
  QElapsedTimer cancelled;
  LogOnWith("alice-pw", [&](QWidget*) {
    AnswerModal("formConnecting", [&](QWidget* connecting) {
      shown = Child<QLabel>(connecting, "lblConnecting")->text();
      cancelled.start();
      Child<QPushButton>(connecting, "btnCancel")->click();
    });
  });
  SeenBox error;
  auto box = AnswerMessageBox("okbut", &error);
  Client c = Start(*host_, "alice-mute");
  QVERIFY(!c.loaded);
  QVERIFY(cancelled.isValid());
  // Measured from the press of Cancel until Start has returned and the window is checked. Two
  // seconds leave room for a slow machine and are still far below the 20 s of the handshake.
  QVERIFY2(cancelled.elapsed() < 2000, qPrintable(QString::number(cancelled.elapsed())));
  QCOMPARE(shown, QString("Connecting to 127.0.0.1:%1%2").arg(mute.Port()).arg(QChar(0x2026)));
  QCOMPARE(error.count, 0);
  QCOMPARE(c.window->ExitCode(), 0);
  delete box;
}

void FormMainTest::changed_certificate_is_refused_with_a_message() {
  TestHost other;  // a second data directory: a certificate of another host
  // The address leads to the real host, while the expected certificate is that of the other one,
  // which never has to serve. The connection therefore gets through and fails on the comparison.
  QVERIFY(host_->WriteProfile("alice-pinned", "alice", host_->Port(), other.Certificate()));
  SeenBox error;
  AnswerMessageBox("yesbut", nullptr, "must be connected");
  auto login = LogOnWith("alice-pw");
  AnswerMessageBox("okbut", &error);
  Client c = Start(*host_, "alice-pinned");
  QVERIFY(!c.loaded);
  QCOMPARE(error.count, 1);
  QCOMPARE(error.title, QString("Error"));
  QVERIFY2(error.text.contains("certificate", Qt::CaseInsensitive), qPrintable(error.text));
  // An end caused by an error gives 1, in contrast to the 0 after a cancelled log-on.
  QCOMPARE(c.window->ExitCode(), 1);
  delete login;
}

// Each way a session ends without the person asking, on a host of its own: the reason in a
// message box while the window is still there, then the end of the program.
void FormMainTest::lost_session_is_reported_before_the_window_closes_data() {
  // Names and types of the columns have to match the QFETCH lines of the test, which are resolved
  // only at run time.
  QTest::addColumn<QString>("cause");
  QTest::addColumn<QString>("reason");
  QTest::addColumn<QString>("title");
  QTest::addColumn<int>("exit_code");
  QTest::newRow("host killed") << "kill"
                               << "The connection to the host was lost"
                               << "Error" << 1;
  // The one row with exit code 0 and the program's name as title: an orderly shutdown of the host
  // is not treated as an error, unlike the other three causes.
  QTest::newRow("host stopped") << "stop"
                                << "The host ended the session: Session shutdown"
                                << "Penwright" << 0;
  QTest::newRow("account removed") << "remove"
                                   << "The host ended the session: The account was removed"
                                   << "Error" << 1;
  QTest::newRow("answer timed out") << "pause"
                                    << "The host did not answer in time"
                                    << "Error" << 1;
}

void FormMainTest::lost_session_is_reported_before_the_window_closes() {
  QFETCH(QString, cause);
  QFETCH(QString, reason);
  QFETCH(QString, title);
  QFETCH(int, exit_code);
  TestHost host;
  QVERIFY(host.AddUser("sysop", "pw", true));
  QVERIFY(host.Put("sysop", "sa:addgroup", "PLANS|Project plans|"));
  QVERIFY(host.Serve());
  QVERIFY(host.StoreToken("sysop", "sysop", "pw"));
  // Only the paused host needs the short limit of 1.5 s, so that its row need not sit out the
  // usual timeout. The other rows keep the normal value, or a slow machine could report a timeout
  // in place of their own reason.
  Client c = Start(host, "sysop", cause == "pause" ? 1500 : 0);
  QVERIFY(c.loaded);
  QTRY_COMPARE_WITH_TIMEOUT(c.Groups()->count(), 1, kWait);
  SeenBox seen;
  bool window_still_shown = false;
  // Handled by hand because the visibility of the main window has to be read while the box is
  // still open, before OK lets the program end.
  AnswerModal("gcsmsgbx", [&](QWidget* box) {
    seen.text = BoxText(box);
    seen.title = box->windowTitle();
    ++seen.count;
    window_still_shown = c.window->isVisible();
    Child<QPushButton>(box, "okbut")->click();
  });
  QSignalSpy ended(c.window.get(), &formMain::ProgramEnded);
  // A killed or stopped host is noticed through the connection itself, with no request from the
  // window; the other two causes come to light only with the next request.
  if (cause == "kill") host.Signal(SIGKILL);
  if (cause == "stop") host.Stop();
  if (cause == "remove") QVERIFY(host.Command({"user", "del", host.DataDir(), "sysop"}));
  if (cause == "pause") host.Signal(SIGSTOP);
  // The next request meets the removed account, or the host that no longer answers.
  if (cause == "remove" || cause == "pause") QVERIFY(c.ChooseGroup("PLANS"));
  QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kWait);
  QCOMPARE(seen.count, 1);
  QCOMPARE(seen.text, reason);
  QCOMPARE(seen.title, title);
  QVERIFY(window_still_shown);
  QVERIFY(!c.window->isVisible());
  QCOMPARE(c.window->ExitCode(), exit_code);
  // A stopped process does not act on an ordinary request to terminate, but SIGKILL ends it even
  // then, so no frozen host is left behind.
  if (cause == "pause") host.Signal(SIGKILL);
}

// Entries show as they arrive: from the choice of the group until the list is full, the list
// is painted again and again, never blank for long, however fast it fills.
void FormMainTest::documents_are_painted_while_they_arrive() {
  Client c = Start(*host_, "alice");
  QVERIFY(c.loaded);
  QTRY_COMPARE_WITH_TIMEOUT(c.Groups()->count(), 4, kWait);
  // Attached before the choice, so that the wait for the first entries counts as a gap too.
  ListPaints paints(c.Documents());
  QVERIFY(c.ChooseGroup("BIG"));
  QTRY_VERIFY_WITH_TIMEOUT(!c.ListingRunning(), kWait);
  QCOMPARE(c.Documents()->count(), kBigGroupSize);
  // The last paint may follow the end of the listing, so the full list is waited for before the
  // gaps are measured.
  QTRY_VERIFY(paints.Showed(kBigGroupSize));
  const qint64 longest = paints.LongestGapUntil(kBigGroupSize);
  // At most 100 ms between paints means about ten a second at the slowest, for all 6000 entries.
  QVERIFY2(longest <= 100, qPrintable(QString("%1 ms without a paint").arg(longest)));
}

void FormMainTest::long_details_end_in_an_ellipsis_with_the_whole_value_as_tooltip() {
  // Has to be an administrator, as BOARD has no members and a plain user would not find it.
  Client c = Start(*host_, "sysop");
  QVERIFY(c.loaded);
  QTRY_COMPARE_WITH_TIMEOUT(c.Groups()->count(), 5, kWait);
  QVERIFY(c.ChooseGroup("BOARD"));
  auto* user = Child<QLabel>(c.window.get(), "pnlLastUpdatedBy");
  // The tooltip carries the whole user id, while the label's text is cut; waiting for the text
  // would mean knowing where the cut falls.
  QTRY_COMPARE_WITH_TIMEOUT(user->toolTip(), kLongUser, kWait);
  for (const char* name : {"pnlTitle", "pnlDescription", "pnlKeywords", "pnlLastUpdatedBy"}) {
    auto* panel = Child<QLabel>(c.window.get(), name);
    const int room = panel->contentsRect().width() - 2 * panel->indent();
    QVERIFY2(panel->fontMetrics().horizontalAdvance(panel->text()) <= room, name);
    const QString whole = panel->toolTip();
    // Accepts the whole value, or its beginning with a single ellipsis character. For "abcdef"
    // shown as "abc…", chopped(1) leaves "abc", which the whole value has to start with.
    QVERIFY2(panel->text() == whole || (panel->text().endsWith(QChar(0x2026)) &&
                                        whole.startsWith(panel->text().chopped(1))),
             name);
  }
  // The font is chosen so that the design's widths hold a title of ordinary words.
  QCOMPARE(c.Panel("pnlTitle"), kLongTitle);
  // The loop above is also content with a value that is not cut at all, so this makes sure that at
  // least one really is: the user id is too long for its panel.
  QVERIFY(user->text().endsWith(QChar(0x2026)));
}

// The include below is needed because the Q_OBJECT class stands in a .cpp file: it brings in the
// code that moc generates, without which the program would not link.
QTEST_MAIN(FormMainTest)
#include "formmain_test.moc"
