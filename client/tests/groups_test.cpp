// The administrator's groups against a real penwright-host: the group and user windows as
// designed, groups added, edited and deleted with their member lists and documents, every
// check and message, and what reached the host (read back through a library of the test's
// own). A plain user reaches none of it.
#include <QDir>
#include <QFile>
#include <QTest>
#include <csignal>

#include "client_fixture.h"
#include "common/exchange.h"
#include "common/help.h"
#include "common/listentry.h"
#include "common/text.h"
#include "windows/formaddeditgroup.h"

using namespace korve;
using namespace korve::testing;

namespace {

// Checked in two ways by the deletion test: all of it with line breaks and runs of blanks folded
// to one blank, then the part from the question mark on exactly. So the box may wrap the first
// sentence where it likes, but the gap before NOTE must be two CR LF pairs.
const QString kDeleteQuestion =
    "Would you like to remove the files that these document entries reference?\r\n\r\n"
    "NOTE: This action is not reversable!";
// Large enough that the listing of one group's documents is still under way when the host is
// stopped. The ids are padded to four digits, so they run from B0000 to B0299.
constexpr int kManyDocuments = 300;

// click() runs the button's handler before it returns, so a press that opens a modal window comes
// back only when that window has closed. The answer to the window must be armed first. On a
// disabled button click() does nothing.
void Press(QWidget* window, const char* button) {
  Child<QPushButton>(window, button)->click();
}

QLineEdit* Box(QWidget* window, const char* name) {
  return Child<QLineEdit>(window, name);
}

// Ids come in row order, so comparing the result checks the order of the members as well as their
// names.
QStringList Members(QWidget* window) {
  QStringList members;
  auto* list = Child<QListWidget>(window, "lstUsers");
  for (int row = 0; row < list->count(); ++row) members << list->item(row)->text();
  return members;
}

// Clicks the member in the list, as a person chooses one.
void ChooseMember(QWidget* window, const QString& id) {
  // Item rectangles are in the viewport's coordinates, so the click is sent to the viewport and
  // not to the list itself. An id that is not in the list causes no click, and whatever was chosen
  // before stays chosen.
  auto* list = Child<QListWidget>(window, "lstUsers");
  for (int row = 0; row < list->count(); ++row)
    if (list->item(row)->text() == id)
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                        list->visualItemRect(list->item(row)).center());
}

// Answers the next user window: `id` into its box, then OK (or Cancel for a null id).
QPointer<QTimer> AnswerUserWindow(const QString& id, QString* shown = nullptr) {
  // The handler runs after this function has returned, so `id` is captured by value, and `shown`
  // must point to something that outlives the window. The box is read before it is changed, which
  // gives the text the window opened with. Null and empty differ: QString() cancels, while "" is
  // entered and confirmed with OK.
  return AnswerModal("formAddEditUser", [id, shown](QWidget* window) {
    if (shown) *shown = Box(window, "Text1")->text();
    if (id.isNull()) return Press(window, "btnCancel");
    Box(window, "Text1")->setText(id);
    Press(window, "btnOk");
  });
}

// `opened` is set before `act` runs and is untouched if no group window appears, which is how the
// tests show that an action opened nothing. Lambdas passed in often capture locals by reference,
// so those locals must live until the click that opens the window has returned.
QPointer<QTimer> AnswerGroupWindow(std::function<void(QWidget*)> act, bool* opened = nullptr) {
  return AnswerModal("formAddEditGroup", [act, opened](QWidget* window) {
    if (opened) *opened = true;
    act(window);
  });
}

// Adds a member in the group window as a person would: Add, the id, OK.
void AddMember(QWidget* group_window, const QString& id) {
  // Called from inside a group window's own handler, so two modal windows are open at once. The
  // answer is armed before Add is pressed, because the press does not return until the user window
  // is closed.
  Pending user(AnswerUserWindow(id));
  Press(group_window, "btnAdd");
}

// The full entry behind each row, with its fields split by TABs: a group reads title, TAB, id, as
// in "New group\tNEWG2".
QStringList EntryTexts(QListWidget* list) {
  QStringList texts;
  for (int row = 0; row < list->count(); ++row) texts << EntryText(list->item(row));
  return texts;
}

}  // namespace

// One host serves the whole run, while init and cleanup give each test, and each row of a
// data-driven test, a client of its own. Changes on the host therefore last from test to test,
// which is why the tests that alter or delete a group mostly have one reserved for them. QtTest
// runs the slots in the order declared here and takes the rows of a test from the slot with the
// same name plus _data.
class GroupsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void group_window_is_as_designed();
  void new_group_is_sent_with_its_members_data();
  void new_group_is_sent_with_its_members();
  void member_lists_load_and_save_back_data();
  void member_lists_load_and_save_back();
  void members_are_added_edited_and_deleted();
  void member_ids_are_checked_data();
  void member_ids_are_checked();
  void group_fields_are_checked_data();
  void group_fields_are_checked();
  void edited_group_is_sent_and_listed_again();
  void cancelled_group_window_sends_nothing();
  void edit_of_a_group_gone_from_the_host_ends_silently();
  void refused_add_and_update_say_so();
  void group_deletion_asks_about_the_files_data();
  void group_deletion_asks_about_the_files();
  void group_deletion_stops_at_a_failing_document();
  void refused_group_deletion_keeps_the_entry();
  void group_deletion_waits_for_the_whole_listing();
  void group_actions_without_a_chosen_group();
  void plain_user_reaches_none_of_it();

 private:
  QString HostFile(const QString& name) const {
    return host_->DataDir() + "/drives/C/DOCS/" + name;
  }
  // A document of `group` with a file on the host, named after its id.
  bool AddWithFile(const QString& group, const QString& id, const QString& title);
  // Looks at the client's list alone. The host may already have lost or changed the group, and
  // several tests depend on that difference.
  bool Listed(const QString& group) const;
  bool WaitListed(const QString& group) const;

  // Declared first so that it is destroyed last, after the view and the client that talk to it.
  std::unique_ptr<TestHost> host_;
  // A second administrator session, apart from the client under test. It reads back what reached
  // the host and makes changes the client does not know of.
  std::unique_ptr<HostView> view_;
  Client client_;
};

void GroupsTest::initTestCase() {
  host_ = std::make_unique<TestHost>();
  TestHost& h = *host_;
  QVERIFY(h.AddUser("sysop", "sysop-pw", true));
  QVERIFY(h.AddUser("alice", "alice-pw", false));
  // Groups the tests find listed when their client starts.
  const QStringList groups = {"LOAD0|No members|",
                              "LOAD2|Two members|A\tB\t",
                              "LOADNT|No final tab|A\tB",
                              "MEMBERS|Members|alice\tbob\t",
                              "EDITG|Old title|alice\t",
                              "CANCELG|Kept|alice\t",
                              "GONEG|Gone soon|",
                              "UPDG|Updated elsewhere|",
                              "DELYES|Delete, Yes|alice\t",
                              "DELNO|Delete, No|alice\t",
                              "DELCAN|Delete, Cancel|alice\t",
                              "DELNONE|No documents|",
                              "STOPG|Stops|",
                              "DELGONE|Deleted elsewhere|",
                              "BIGG|Many documents|alice\t"};
  // A record is the id, the title and the members, parted by bars, with a TAB after each member.
  // LOADNT leaves out the last TAB on purpose, for the test that loads and saves it.
  for (const QString& group : groups) QVERIFY(h.Put("sysop", "sa:addgroup", group));
  QVERIFY(h.Serve());
  QVERIFY(h.StoreToken("sysop", "sysop", "sysop-pw"));
  QVERIFY(h.StoreToken("alice", "alice", "alice-pw"));
  // The same user as the first token under another name, so that the view has administrator's
  // rights and its own login.
  QVERIFY(h.StoreToken("other", "sysop", "sysop-pw"));
  view_ = std::make_unique<HostView>(h, "other");
  QVERIFY(view_->Connected());
  // AddWithFile writes straight into this directory, so it has to exist before the first document
  // is added.
  QVERIFY(QDir().mkpath(HostFile("")));
}

void GroupsTest::init() {
  // A new client starts with no group chosen, so no test inherits a selection from the one before.
  client_ = StartClient(*host_, "sysop");
  QVERIFY(client_.loaded);
}

void GroupsTest::cleanup() {
  // Also called in the middle of plain_user_reaches_none_of_it, to end the administrator's client
  // before the plain user's starts. QtTest then calls it again for the second client.
  client_.window.reset();
  client_.library.reset();
}

bool GroupsTest::AddWithFile(const QString& group, const QString& id, const QString& title) {
  // The group is part of the file name because the tests use the same document ids, D1 to D3, in
  // several groups. The file is written only if the host took the document.
  const QString name = group + "-" + id + ".TXT";
  return view_->AddDocument(group, id, title, "C:\\DOCS\\" + name) &&
         WriteFile(HostFile(name), id.toUtf8());
}

bool GroupsTest::Listed(const QString& group) const {
  // Fields count from 0, so 1 is the id in a group's entry. In a document's entry the id is field
  // 2.
  for (const QString& text : EntryTexts(client_.Groups()))
    if (Item(text, 1) == group) return true;
  return false;
}

bool GroupsTest::WaitListed(const QString& group) const {
  // Entries arrive through the event loop, which qWaitFor keeps running. It returns as soon as the
  // group is there, and gives false after 20 seconds.
  return QTest::qWaitFor([&] { return Listed(group); }, 20000);
}

void GroupsTest::group_window_is_as_designed() {
  QList<int> help;
  // This viewer only notes the context number it is called with, so pressing Help can be checked
  // without a help window.
  SetHelpViewer([&help](const HelpCall& call) { help << call.context; });
  // With nothing in the exchange the window opens for a new group, and the id box can be edited. A
  // window given a record has that box disabled.
  DialogExchange().clear();
  formAddEditGroup window(nullptr);
  window.show();
  // Keyboard focus exists only in an active window, and the focus and Tab checks below depend on
  // it.
  QVERIFY(QTest::qWaitForWindowActive(&window));
  QCOMPARE(window.windowTitle(), QString("Add / Edit a Group"));
  QVERIFY(Box(&window, "edtGroupId")->isEnabled());
  QCOMPARE(QApplication::focusWidget(), Box(&window, "edtGroupId"));
  // The boxes take the record's widths, in bytes.
  const std::tuple<const char*, QString, QString> typed[] = {
      {"edtGroupId", "ABCDEFGHI", "ABCDEFGH"},
      {"edtGroupTitle", QString(30, u't'), QString(29, u't')},
      {"edtGroupTitle", QString(15, u'é'), QString(14, u'é')},
  };
  // The id keeps 8 bytes and the title 29. An é takes two bytes in UTF-8, so 14 of them make 28
  // and a fifteenth would need 30: it is dropped whole, not cut in half.
  for (const auto& [name, text, kept] : typed) {
    Box(&window, name)->clear();
    TypeInto(Box(&window, name), text);
    QCOMPARE(Box(&window, name)->text(), kept);
  }
  // The focus is still on the id box here, so the first Tab lands on the title and the eighth on
  // Help. Anything added above that moves the focus would shift the whole order.
  QStringList order;
  for (int i = 0; i < 8; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    order << QApplication::focusWidget()->objectName();
  }
  QCOMPARE(order, (QStringList{"edtGroupTitle", "lstUsers", "btnAdd", "btnEdit", "btnDelete",
                               "btnOk", "btnCancel", "btnHelp"}));
  Press(&window, "btnHelp");
  QCOMPARE(help, QList<int>{1500});
  QVERIFY(Child<QPushButton>(&window, "btnOk")->isDefault());
  // Esc must act as Cancel: the window closes and the exchange stays empty, so whoever opened it
  // finds no record to send.
  QTest::keyClick(&window, Qt::Key_Escape);
  QVERIFY(!window.isVisible());
  QCOMPARE(DialogExchange(), QString());

  // The user window: its caption, the id it was given, Esc as Cancel.
  DialogExchange() = "alice";
  QString shown;
  bool closed_by_escape = false;
  // The results are copied to locals and checked after the press, because a failing check inside
  // the lambda would leave only the lambda and not the test.
  Pending user(AnswerModal("formAddEditUser", [&](QWidget* w) {
    shown = Box(w, "Text1")->text();
    QCOMPARE(w->windowTitle(), QString("Add / Edit a User"));
    QTest::keyClick(w, Qt::Key_Escape);
    closed_by_escape = !w->isVisible();
  }));
  // The window fills its boxes and list from the exchange while it is being constructed, so the
  // record must be in place before the next line.
  DialogExchange() = "G|T|alice\t";
  formAddEditGroup again(nullptr);
  ChooseMember(&again, "alice");
  Press(&again, "btnEdit");
  QCOMPARE(shown, QString("alice"));
  QVERIFY(closed_by_escape);
  QCOMPARE(Members(&again), QStringList{"alice"});
}

void GroupsTest::new_group_is_sent_with_its_members_data() {
  QTest::addColumn<QString>("id");
  QTest::addColumn<QStringList>("members");
  // The record exactly as the host gives it back. Without members it ends at the second bar; with
  // A and B it ends in A, TAB, B, TAB.
  QTest::addColumn<QString>("stored");
  QTest::newRow("no members") << "NEWG0" << QStringList{} << "NEWG0|New group|";
  QTest::newRow("two members") << "NEWG2" << QStringList{"A", "B"} << "NEWG2|New group|A\tB\t";
}

void GroupsTest::new_group_is_sent_with_its_members() {
  QFETCH(QString, id);
  QFETCH(QStringList, members);
  QFETCH(QString, stored);
  Pending window(AnswerGroupWindow([&](QWidget* w) {
    Box(w, "edtGroupId")->setText(id);
    Box(w, "edtGroupTitle")->setText("New group");
    for (const QString& member : members) AddMember(w, member);
    Press(w, "btnOk");
  }));
  // Returns after the window has closed and the host has answered, so the group can be read back
  // at once.
  client_.Click("btnAddGroup");
  QCOMPARE(view_->Group(id), stored);
  QVERIFY(EntryTexts(client_.Groups()).contains("New group\t" + id));
}

void GroupsTest::member_lists_load_and_save_back_data() {
  QTest::addColumn<QString>("group");
  QTest::addColumn<QStringList>("listed");
  QTest::addColumn<QString>("saved");
  QTest::newRow("none") << "LOAD0" << QStringList{} << "LOAD0|No members|";
  QTest::newRow("A TAB B TAB") << "LOAD2" << QStringList{"A", "B"} << "LOAD2|Two members|A\tB\t";
  // Stored as A, TAB, B. Both members must load, and pressing OK with nothing changed writes the
  // list back with the missing TAB added.
  QTest::newRow("no TAB after the last")
      << "LOADNT" << QStringList{"A", "B"} << "LOADNT|No final tab|A\tB\t";
}

void GroupsTest::member_lists_load_and_save_back() {
  QFETCH(QString, group);
  QFETCH(QStringList, listed);
  QFETCH(QString, saved);
  QVERIFY(client_.ChooseGroup(group));
  QStringList shown;
  bool id_fixed = false;
  Pending window(AnswerGroupWindow([&](QWidget* w) {
    shown = Members(w);
    // The id of an existing group is shown but cannot be changed, so saving always goes to the
    // record that was opened.
    id_fixed = !Box(w, "edtGroupId")->isEnabled() && Box(w, "edtGroupId")->text() == group;
    Press(w, "btnOk");
  }));
  client_.Click("btnEditGroup");
  QCOMPARE(shown, listed);
  QVERIFY(id_fixed);
  QCOMPARE(view_->Group(group), saved);
}

// The list starts as alice, bob. Bob is kept on No and removed on Yes; a cancelled add and a
// cancelled edit change nothing; alice becomes Alice, then carol; dave is added. Only the final OK
// sends anything, so the host ends with carol, TAB, dave, TAB.
void GroupsTest::members_are_added_edited_and_deleted() {
  QVERIFY(client_.ChooseGroup("MEMBERS"));
  QList<SeenBox> seen;
  Pending window(AnswerGroupWindow([&](QWidget* w) {
    // Arms an answer, presses the button and stores the box it saw. `seen` thus holds the boxes in
    // order: edit with nothing chosen, delete with nothing chosen, delete refused, delete
    // confirmed.
    auto note = [&](const char* button, const char* answer) {
      SeenBox box;
      Pending reply(AnswerMessageBox(answer, &box));
      Press(w, button);
      seen << box;
    };
    note("btnEdit", "okbut");  // nothing chosen
    note("btnDelete", "okbut");
    ChooseMember(w, "bob");
    note("btnDelete", "nobut");
    QCOMPARE(Members(w), (QStringList{"alice", "bob"}));
    note("btnDelete", "yesbut");
    QCOMPARE(Members(w), QStringList{"alice"});
    {
      // Each answer has a block of its own, so that its Pending is gone before the next window's
      // answer is armed.
      Pending cancelled(AnswerUserWindow(QString()));
      Press(w, "btnAdd");
    }
    QCOMPARE(Members(w), QStringList{"alice"});
    ChooseMember(w, "alice");
    QString shown;
    {
      Pending edit(AnswerUserWindow(QString(), &shown));
      Press(w, "btnEdit");
    }
    QCOMPARE(shown, QString("alice"));
    QCOMPARE(Members(w), QStringList{"alice"});
    {
      // A member's own id in other letter case is no duplicate of itself.
      Pending edit(AnswerUserWindow("Alice"));
      Press(w, "btnEdit");
    }
    {
      // No new click is needed: the member edited just before is still the chosen one.
      Pending edit(AnswerUserWindow("carol"));
      Press(w, "btnEdit");
    }
    AddMember(w, "dave");
    Press(w, "btnOk");
  }));
  client_.Click("btnEditGroup");
  // Checked first, since the lines below index `seen` up to 3 and a failure here leaves the test
  // before they run.
  QCOMPARE(seen.size(), 4);
  QCOMPARE(seen[0].text, QString("Please select a user to edit!"));
  QCOMPARE(seen[1].text, QString("Please select a user to delete!"));
  for (int i : {0, 1}) {
    QCOMPARE(seen[i].title, QString("Error"));
    QCOMPARE(seen[i].style, 16);
  }
  for (int i : {2, 3}) {
    QCOMPARE(seen[i].text, QString("Would you like to delete bob?"));
    QCOMPARE(seen[i].title, QString("Delete User"));
    QCOMPARE(seen[i].style, 36);
  }
  QCOMPARE(view_->Group("MEMBERS"), QString("MEMBERS|Members|carol\tdave\t"));
}

void GroupsTest::member_ids_are_checked_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("message");
  const QString blank = "The User-Id must not be left blank!";
  // These characters would break the record: a bar ends a field and a TAB ends a member's id.
  const QString characters = "The User-Id must not contain a \"|\", a TAB or a line break!";
  QTest::newRow("empty") << "" << blank;
  QTest::newRow("blanks") << "   " << blank;
  // Members are compared without regard to letter case, and the message repeats the id as it was
  // typed, not as it is listed.
  QTest::newRow("a member already, in other letter case")
      << "ALICE"
      << "ALICE is already a member of this group!";
  QTest::newRow("bar") << "a|b" << characters;
  QTest::newRow("tab") << "a\tb" << characters;
  QTest::newRow("line feed") << "ab\n" << characters;
}

// The user window stays open with the message, and the list keeps what it had.
void GroupsTest::member_ids_are_checked() {
  QFETCH(QString, typed);
  QFETCH(QString, message);
  DialogExchange() = "G|T|alice\t";
  formAddEditGroup window(nullptr);
  SeenBox seen;
  bool stayed_open = false;
  // Both answers are armed before Add is pressed, because the message box opens on top of the user
  // window during that one press.
  Pending refusal(AnswerMessageBox("okbut", &seen));
  Pending user(AnswerModal("formAddEditUser", [&](QWidget* w) {
    Box(w, "Text1")->setText(typed);
    Press(w, "btnOk");
    // Read after the message box has been answered, so it tells whether the refusal left the
    // window open. The Cancel that follows closes it and lets the press of Add return.
    stayed_open = w->isVisible();
    Press(w, "btnCancel");
  }));
  Press(&window, "btnAdd");
  QCOMPARE(seen.text, message);
  QCOMPARE(seen.title, QString("Error"));
  QCOMPARE(seen.style, 16);
  QVERIFY(stayed_open);
  QCOMPARE(Members(&window), QStringList{"alice"});
}

void GroupsTest::group_fields_are_checked_data() {
  // The record in the exchange when the window opens; empty stands for a new group. `focus` names
  // the control that must have the focus after the refusal.
  QTest::addColumn<QString>("received");
  QTest::addColumn<QString>("id");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("focus");
  const QString bad = " must not contain a \"|\", a TAB or a line break!";
  QTest::newRow("empty id") << ""
                            << ""
                            << "T"
                            << "The Group-Id must not be left blank!"
                            << "edtGroupId";
  QTest::newRow("blanks only") << ""
                               << "   "
                               << "T"
                               << "The Group-Id must not be left blank!"
                               << "edtGroupId";
  QTest::newRow("blank inside") << ""
                                << "A B"
                                << "T"
                                << "The Group-Id must not contain spaces"
                                << "edtGroupId";
  QTest::newRow("bar in the id") << ""
                                 << "A|B"
                                 << "T"
                                 << "The Group-Id" + bad << "edtGroupId";
  QTest::newRow("tab in the id") << ""
                                 << "A\tB"
                                 << "T"
                                 << "The Group-Id" + bad << "edtGroupId";
  QTest::newRow("bar in the title") << ""
                                    << "G1"
                                    << "x|y"
                                    << "The Title" + bad << "edtGroupTitle";
  QTest::newRow("tab in the title") << ""
                                    << "G1"
                                    << "x\ty"
                                    << "The Title" + bad << "edtGroupTitle";
  // Members that came with the record are checked on OK too, not just those entered in the user
  // window.
  QTest::newRow("line break in a member from the host")
      << "G1|T|ok\tbad\rid\t"
      << "G1"
      << "T"
      << "A User-Id in the list" + bad << "lstUsers";
}

void GroupsTest::group_fields_are_checked() {
  QFETCH(QString, received);
  QFETCH(QString, id);
  QFETCH(QString, title);
  QFETCH(QString, message);
  QFETCH(QString, focus);
  DialogExchange() = received;
  formAddEditGroup window(nullptr);
  window.show();
  Box(&window, "edtGroupId")->setText(id);
  // setText also works on a disabled box, which matters for the row with a received record, where
  // the id cannot be typed.
  Box(&window, "edtGroupTitle")->setText(title);
  SeenBox seen;
  Pending refusal(AnswerMessageBox("okbut", &seen));
  Press(&window, "btnOk");
  QCOMPARE(seen.text, message);
  QCOMPARE(seen.title, QString("Error"));
  QCOMPARE(seen.style, 16);
  QVERIFY(window.isVisible());
  // The window's own focusWidget() is asked, not the application's, so the check holds even if the
  // window is not the active one.
  QCOMPARE(window.focusWidget() ? window.focusWidget()->objectName() : QString(), focus);
  // The focus alone would not tell which member is at fault, so the offending entry must also be
  // the current one: the second here, not "ok".
  if (focus == "lstUsers")
    QCOMPARE(Child<QListWidget>(&window, "lstUsers")->currentItem()->text(), QString("bad\rid"));
  // A refused OK must leave the exchange as it was and hand no record back.
  QCOMPARE(DialogExchange(), received);
}

void GroupsTest::edited_group_is_sent_and_listed_again() {
  QVERIFY(client_.ChooseGroup("EDITG"));
  Pending window(AnswerGroupWindow([](QWidget* w) {
    Box(w, "edtGroupTitle")->setText("New title");
    Press(w, "btnOk");
  }));
  client_.Click("btnEditGroup");
  QCOMPARE(view_->Group("EDITG"), QString("EDITG|New title|alice\t"));
  // The entry is replaced, not joined by a second one: the new title is listed and the old one is
  // gone.
  const QStringList entries = EntryTexts(client_.Groups());
  QVERIFY(entries.contains("New title\tEDITG"));
  QVERIFY(!entries.contains("Old title\tEDITG"));
  // The entry taken out leaves no other group chosen in its place, for a Delete to take.
  QVERIFY(client_.Groups()->selectedItems().isEmpty());
  QVERIFY(!Child<QPushButton>(client_.window.get(), "btnDeleteGroup")->isEnabled());
}

// Someone else changes the group while the window is open: what the window would have sent
// differs, and the host keeps the other change.
void GroupsTest::cancelled_group_window_sends_nothing() {
  QVERIFY(client_.ChooseGroup("CANCELG"));
  // Taken once, before anything is opened. The list must still show "Kept" after each cancel,
  // although the host has "Elsewhere" by then: cancelling neither sends the record nor changes the
  // entry.
  const QStringList entries = EntryTexts(client_.Groups());
  for (const char* how : {"Cancel", "window menu"}) {
    Pending window(AnswerGroupWindow([&](QWidget* w) {
      // Had the window sent its record, the host would hold the title "Typed" and bob as a member,
      // so finding this one intact shows that nothing was sent.
      QVERIFY(view_->Put("sa:updgroup", "CANCELG|Elsewhere|alice\t"));
      Box(w, "edtGroupTitle")->setText("Typed");
      AddMember(w, "bob");
      if (QString(how) == "Cancel")
        Press(w, "btnCancel");
      else
        w->close();
    }));
    client_.Click("btnEditGroup");
    QCOMPARE(view_->Group("CANCELG"), QString("CANCELG|Elsewhere|alice\t"));
    QCOMPARE(EntryTexts(client_.Groups()), entries);
  }
  Pending added(AnswerGroupWindow([](QWidget* w) {
    Box(w, "edtGroupId")->setText("NEVERG");
    Press(w, "btnCancel");
  }));
  client_.Click("btnAddGroup");
  QVERIFY(view_->Group("NEVERG").isEmpty());
  QCOMPARE(EntryTexts(client_.Groups()), entries);
}

void GroupsTest::edit_of_a_group_gone_from_the_host_ends_silently() {
  QVERIFY(client_.ChooseGroup("GONEG"));
  // Removed only after it was chosen, so the client still lists a group that the host no longer
  // has.
  QVERIFY(view_->Put("sa:delgrp", "GONEG"));
  SeenBox seen;
  bool opened = false;
  Pending message(AnswerMessageBox("okbut", &seen));
  // No window is expected, yet an answer is armed: one that did open would be cancelled and noted
  // in `opened`, where otherwise it would hold up the test.
  Pending window(AnswerGroupWindow([](QWidget* w) { Press(w, "btnCancel"); }, &opened));
  client_.Click("btnEditGroup");
  QVERIFY(!opened);
  QCOMPARE(seen.count, 0);
}

void GroupsTest::refused_add_and_update_say_so() {
  // The count below is compared with a later one, so it must not be taken while entries are still
  // arriving.
  QVERIFY(WaitListed("UPDG"));
  const int listed = client_.Groups()->count();
  SeenBox added;
  {
    Pending window(AnswerGroupWindow([](QWidget* w) {
      Box(w, "edtGroupId")->setText("EDITG");  // exists
      Box(w, "edtGroupTitle")->setText("Second of the name");
      Press(w, "btnOk");
    }));
    Pending message(AnswerMessageBox("okbut", &added));
    client_.Click("btnAddGroup");
  }
  QCOMPARE(added.text, QString("There was an error adding that group!"));
  QCOMPARE(added.style, 16);
  QCOMPARE(client_.Groups()->count(), listed);

  QVERIFY(client_.ChooseGroup("UPDG"));
  SeenBox updated;
  {
    Pending window(AnswerGroupWindow([&](QWidget* w) {
      // Deleted while the window is open, after the client has fetched the group. The edit
      // therefore starts normally and fails only when the record is sent, unlike GONEG, which is
      // gone before its window could open.
      QVERIFY(view_->Put("sa:delgrp", "UPDG"));
      Box(w, "edtGroupTitle")->setText("Too late");
      Press(w, "btnOk");
    }));
    Pending message(AnswerMessageBox("okbut", &updated));
    client_.Click("btnEditGroup");
  }
  QCOMPARE(updated.text, QString("There was an error updating the group!"));
  QCOMPARE(updated.style, 16);
  // The refused update leaves the old entry in the list, though the group is no longer on the
  // host.
  QVERIFY(EntryTexts(client_.Groups()).contains("Updated elsewhere\tUPDG"));
  QVERIFY(view_->Group("UPDG").isEmpty());
}

void GroupsTest::group_deletion_asks_about_the_files_data() {
  QTest::addColumn<QString>("group");
  QTest::addColumn<QString>("answer");
  QTest::addColumn<bool>("deleted");
  QTest::addColumn<bool>("files_kept");
  QTest::newRow("Yes: the documents and their files") << "DELYES"
                                                      << "yesbut" << true << false;
  QTest::newRow("No: the documents, not their files") << "DELNO"
                                                      << "nobut" << true << true;
  QTest::newRow("Cancel: nothing") << "DELCAN"
                                   << "cancbut" << false << true;
  // The last value has no effect in this row: the files are checked once per document, and there
  // are none.
  QTest::newRow("Yes, a group without documents") << "DELNONE"
                                                  << "yesbut" << true << true;
}

void GroupsTest::group_deletion_asks_about_the_files() {
  QFETCH(QString, group);
  QFETCH(QString, answer);
  QFETCH(bool, deleted);
  QFETCH(bool, files_kept);
  const QStringList documents = group == "DELNONE" ? QStringList{} : QStringList{"D1", "D2", "D3"};
  // Added through the other session before the group is chosen, so that the client's listing finds
  // them.
  for (const QString& id : documents) QVERIFY(AddWithFile(group, id, "Document " + id));
  QVERIFY(client_.ChooseGroup(group));
  QCOMPARE(client_.Documents()->count(), documents.size());
  QString exact;
  SeenBox seen;
  // The text is taken from the box's own property so that its line breaks are kept for the exact
  // check of the ending.
  Pending question(AnswerModal("gcsmsgbx", [&](QWidget* box) {
    exact = Child(box, "msgtext")->property("text").toString();
    seen.title = box->windowTitle();
    seen.style = BoxStyle(box);
    Press(box, qPrintable(answer));
  }));
  client_.Click("btnDeleteGroup");
  QCOMPARE(QString(exact).replace("\r\n", " ").simplified(),
           QString(kDeleteQuestion).replace("\r\n", " ").simplified());
  QVERIFY(exact.endsWith("?\r\n\r\nNOTE: This action is not reversable!"));
  QCOMPARE(seen.title, QString("Delete File"));
  QCOMPARE(seen.style, 51);
  QCOMPARE(view_->Group(group).isEmpty(), deleted);
  QCOMPARE(view_->Documents(group), deleted ? QStringList{} : documents);
  for (const QString& id : documents)
    QCOMPARE(QFile::exists(HostFile(group + "-" + id + ".TXT")), files_kept);
  QCOMPARE(Listed(group), !deleted);
  // The documents on show go with their group. After Cancel all three are still listed.
  QCOMPARE(client_.Documents()->count(), deleted ? 0 : documents.size());
}

// The documents go in list order; the first the host refuses stops the deletion there, with
// that one, those after it and the group left on the host and in the lists.
void GroupsTest::group_deletion_stops_at_a_failing_document() {
  QVERIFY(AddWithFile("STOPG", "S1", "a first"));
  QVERIFY(AddWithFile("STOPG", "S2", "b second"));
  QVERIFY(AddWithFile("STOPG", "S3", "c third"));
  QVERIFY(client_.ChooseGroup("STOPG"));
  // Taken away after all three are listed. S1 is then deleted, S2 is refused and S3 is not tried,
  // so the host is left with S3 alone while the client still lists S2 and S3.
  QVERIFY(view_->Put("sa:deldoc", "STOPG\tS2"));
  SeenBox seen;
  // One click brings up two boxes in turn, the question and then the error, so both answers are
  // armed before it.
  Pending yes(AnswerMessageBox("yesbut"));
  Pending message(AnswerMessageBox("okbut", &seen));
  client_.Click("btnDeleteGroup");
  QCOMPARE(seen.text, QString("There was an error one of the items in the group!"));
  QCOMPARE(seen.title, QString("Error"));
  QCOMPARE(seen.style, 16);
  QCOMPARE(view_->Documents("STOPG"), QStringList{"S3"});
  QVERIFY(!view_->Group("STOPG").isEmpty());
  QVERIFY(Listed("STOPG"));
  QStringList left;
  for (const QString& text : EntryTexts(client_.Documents())) left << Item(text, 2);
  QCOMPARE(left, (QStringList{"S2", "S3"}));
}

void GroupsTest::refused_group_deletion_keeps_the_entry() {
  QVERIFY(client_.ChooseGroup("DELGONE"));
  QVERIFY(view_->Put("sa:delgrp", "DELGONE"));
  SeenBox seen;
  // No does not stop the deletion, it only spares the files. The group has no documents, so the
  // refusal comes from deleting the group itself.
  Pending no(AnswerMessageBox("nobut"));
  Pending message(AnswerMessageBox("okbut", &seen));
  client_.Click("btnDeleteGroup");
  QCOMPARE(seen.text, QString("There was an error deleting the selected group!"));
  QCOMPARE(seen.style, 16);
  QVERIFY(Listed("DELGONE"));
}

// The host is held still while the group's documents are being listed, so that the deletion
// is asked for with most of them still to come: it deletes them all, once they are listed.
// ("No" keeps the files: these documents have none.)
void GroupsTest::group_deletion_waits_for_the_whole_listing() {
  for (int i = 0; i < kManyDocuments; ++i)
    QVERIFY(view_->AddDocument("BIGG", QString("B%1").arg(i, 4, 10, QChar('0')), "Many", ""));
  QVERIFY(WaitListed("BIGG"));
  // The row is set directly, without waiting for the documents, so that the listing has barely
  // begun when the host is stopped.
  for (int row = 0; row < client_.Groups()->count(); ++row)
    if (Item(EntryText(client_.Groups()->item(row)), 1) == "BIGG")
      client_.Groups()->setCurrentRow(row);
  // SIGSTOP suspends the host without ending it: connections stay open, but no further entries are
  // sent until SIGCONT.
  host_->Signal(SIGSTOP);
  bool listing_running = false;
  int listed_when_asked = -1;
  Pending yes(AnswerModal("gcsmsgbx", [&](QWidget* box) {
    // Both values are taken while the question is on screen, to prove that the deletion really was
    // asked for in the middle of a listing. Without that the test could pass without any waiting.
    listing_running = client_.window->DocumentListingHandle() != kNoRequest;
    listed_when_asked = client_.Documents()->count();
    Press(box, "nobut");
    // The deletion goes on once the box has closed, before the entries still to come can
    // arrive: what it finds listed then is what had arrived while the host was held.
    host_->Signal(SIGCONT);
  }));
  client_.Click("btnDeleteGroup");
  // If the question never appeared, the handler did not resume the host, and the reads below would
  // wait on a stopped process. A second SIGCONT does nothing to a running one.
  host_->Signal(SIGCONT);
  QVERIFY(listing_running);
  QVERIFY2(listed_when_asked < kManyDocuments, qPrintable(QString::number(listed_when_asked)));
  QCOMPARE(view_->Documents("BIGG"), QStringList{});
  QVERIFY(view_->Group("BIGG").isEmpty());
  QCOMPARE(client_.Documents()->count(), 0);
  // The main window must be usable again once the wait and the deletion are over.
  QVERIFY(client_.window->isEnabled());
}

void GroupsTest::group_actions_without_a_chosen_group() {
  QVERIFY(WaitListed("LOAD0"));
  QVERIFY(!Child<QPushButton>(client_.window.get(), "btnEditGroup")->isEnabled());
  SeenBox seen;
  bool opened = false;
  {
    Pending message(AnswerMessageBox("okbut", &seen));
    Pending window(AnswerGroupWindow([](QWidget* w) { Press(w, "btnCancel"); }, &opened));
    // The button is disabled, so a click would do nothing. Calling the slot by name reaches its
    // own check for a missing choice: Edit returns without a word, while Delete below shows a
    // message.
    QVERIFY(QMetaObject::invokeMethod(client_.window.get(), "btnEditGroup_Click"));
  }
  QVERIFY(!opened);
  QCOMPARE(seen.count, 0);
  Pending message(AnswerMessageBox("okbut", &seen));
  QVERIFY(QMetaObject::invokeMethod(client_.window.get(), "btnDeleteGroup_Click"));
  QCOMPARE(seen.text, QString("You must select a group to delete!"));
  QCOMPARE(seen.title, QString("Error"));
  QCOMPARE(seen.style, 16);
}

// The administrator's double click on a group edits it; a plain user's opens nothing, and
// the catalogue's buttons are hidden from them.
void GroupsTest::plain_user_reaches_none_of_it() {
  auto double_click_opens_the_group_window = [](const Client& client) {
    QListWidget* groups = client.Groups();
    // Entries are laid out a moment after they arrive.
    if (!QTest::qWaitFor(
            [&] {
              // The double click is aimed at the centre of this rectangle, so it must be valid
              // before the click is sent.
              return groups->count() > 0 && groups->visualItemRect(groups->item(0)).isValid();
            },
            20000))
      return false;
    groups->setCurrentRow(0);
    bool opened = false;
    Pending window(AnswerGroupWindow([](QWidget* w) { Press(w, "btnCancel"); }, &opened));
    QTest::mouseDClick(groups->viewport(), Qt::LeftButton, {},
                       groups->visualItemRect(groups->item(0)).center());
    // The double click's handler runs from the event loop: a window it opens is answered
    // before these return.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return opened;
  };
  // Shows first that the double click works for an administrator, so that the same steps opening
  // nothing for alice mean something.
  QVERIFY(double_click_opens_the_group_window(client_));
  cleanup();
  client_ = StartClient(*host_, "alice");
  QVERIFY(client_.loaded);
  for (const char* name : {"btnAddGroup", "btnEditGroup", "btnDeleteGroup", "btnAddDocument",
                           "btnEditDocumentInfo", "btnDeleteDocument"})
    QVERIFY2(!Child<QPushButton>(client_.window.get(), name)->isVisible(), name);
  QVERIFY(!double_click_opens_the_group_window(client_));
}

QTEST_MAIN(GroupsTest)
#include "groups_test.moc"
