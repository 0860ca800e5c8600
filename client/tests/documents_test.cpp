// The administrator's document entries against a real penwright-host: the document entry
// window as designed, Add with the upload of the new entry's file, Edit, Delete, their checks
// and messages, and what reached the host (read back through a library of the test's own).
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "client_fixture.h"
#include "common/exchange.h"
#include "common/help.h"
#include "common/layout.h"
#include "common/listentry.h"
#include "common/text.h"
#include "common/twips.h"
#include "session/catalogue.h"
#include "windows/formaddeditdocument.h"

using namespace korve;
using namespace korve::testing;

namespace {

// Compared word for word with the box, spelling included. Line ends are evened out for that
// comparison, and the ones before the note are checked apart.
const QString kDeleteQuestion =
    "Would you like to remove the file that this document entry references?\r\n\r\n"
    "NOTE: This action is not reversable!";

QLineEdit* Box(QWidget* window, const char* name) {
  return Child<QLineEdit>(window, name);
}

// Types into the window's boxes as a paste would, leaving out the ones not given.
struct Typed {
  // A null string means leave the box alone, an empty one means clear it. In an initialiser {}
  // gives the null string and "" the empty one, so Typed{{}, "After", "Changed too", {}} changes
  // the title and description and keeps the id and path.
  QString id, title, description, path;
  void Into(QWidget* window) const {
    const std::pair<const char*, const QString*> boxes[] = {{"edtId", &id},
                                                            {"edtTitle", &title},
                                                            {"edtDescription", &description},
                                                            {"edtFileName", &path}};
    for (const auto& [name, text] : boxes)
      if (!text->isNull()) Box(window, name)->setText(*text);
  }
};

// Answers the next document entry window with `act`, noting that it opened.
QPointer<QTimer> AnswerDocumentWindow(std::function<void(QWidget*)> act, bool* opened = nullptr) {
  // The lambda keeps its own copy of act but only the pointer to opened, so the flag must outlive
  // the armed answer.
  return AnswerModal("formAddEditDocument", [act, opened](QWidget* window) {
    if (opened) *opened = true;
    act(window);
  });
}

// click() does nothing on a disabled button, so a Save that is not yet enabled would leave the
// window open.
void Press(QWidget* window, const char* button) {
  Child<QPushButton>(window, button)->click();
}

// Converts each edge of a design rectangle to pixels by itself and writes it in the same form as
// Placed. A failed comparison then prints both rectangles in full.
QString Twipped(const TwipsRect& r) {
  return QString("%1,%2 %3x%4")
      .arg(Twips(r.left))
      .arg(Twips(r.top))
      .arg(Twips(r.width))
      .arg(Twips(r.height));
}

// geometry() is relative to the widget's parent, so a control inside a frame is placed from that
// frame's corner.
QString Placed(const QWidget* w) {
  const QRect g = w->geometry();
  return QString("%1,%2 %3x%4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
}

}  // namespace

// One host serves all tests, while each test and each data row gets a new client. Documents stay
// on the host from one test to the next, which is why the tests work with ids of their own.
class DocumentsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void window_is_as_designed();
  void boxes_take_their_fields_widths_in_bytes();
  void save_waits_for_a_change_other_than_the_id();
  void add_lists_the_entry_and_uploads_its_file();
  void refused_add_lists_nothing_and_uploads_nothing();
  void entry_checks_data();
  void entry_checks();
  void edit_sends_the_update_with_the_keywords_unchanged();
  void unchanged_edit_is_still_sent();
  void cancel_sends_nothing_data();
  void cancel_sends_nothing();
  void edit_of_a_document_gone_from_the_host_opens_nothing();
  void refused_update_keeps_the_old_entry();
  void long_server_path_from_the_host_is_kept_whole();
  void delete_asks_about_the_file_data();
  void delete_asks_about_the_file();
  void refused_delete_keeps_the_entry();
  void actions_without_a_chosen_document_say_so();

 private:
  // The place on disk of the file the host knows as C:\DOCS\name: drive C is the directory
  // drives/C under the host's data. HostPath gives the other name of the same file, and the two
  // must change together.
  QString HostFile(const QString& name) const {
    return host_->DataDir() + "/drives/C/DOCS/" + name;
  }
  QString HostPath(const QString& name) const { return "C:\\DOCS\\" + name; }
  QString Local(const QString& name) const { return local_.path() + "/" + name; }
  // A document of PLANS with a file on the host, stored by sysop.
  bool AddStored(const QString& id, const QString& title, const QByteArray& contents);

  // Declared first and so destroyed last, after the view and the client that are connected to it.
  std::unique_ptr<TestHost> host_;
  std::unique_ptr<HostView> view_;
  QTemporaryDir local_;
  Client client_;
};

// Creates the group PLANS and two tokens for the one sysop account: "sysop" for the client under
// test and "other" for view_. The test's own reads and changes thus go through a separate library.
void DocumentsTest::initTestCase() {
  host_ = std::make_unique<TestHost>();
  TestHost& h = *host_;
  QVERIFY(h.AddUser("sysop", "sysop-pw", true));
  QVERIFY(h.Put("sysop", "sa:addgroup", "PLANS|Project plans|alice\t"));
  QVERIFY(h.Serve());
  QVERIFY(h.StoreToken("sysop", "sysop", "sysop-pw"));
  QVERIFY(h.StoreToken("other", "sysop", "sysop-pw"));
  view_ = std::make_unique<HostView>(h, "other");
  QVERIFY(view_->Connected());
  // With an empty name HostFile gives the DOCS directory itself. It has to exist before AddStored
  // writes files into it.
  QVERIFY(QDir().mkpath(HostFile("")));
}

// Qt Test calls this before each test and each data row, so no selection or open window carries
// over.
void DocumentsTest::init() {
  client_ = StartClient(*host_, "sysop");
  QVERIFY(client_.loaded);
}

// The window goes before the library it works with.
void DocumentsTest::cleanup() {
  client_.window.reset();
  client_.library.reset();
}

// The entry is sent as group, id, title, description, keywords and path, parted by tabs.
// AddStored("EDITED", "Before", ...) sends PLANS, EDITED, Before, "about EDITED", "kw EDITED" and
// C:\DOCS\EDITED.TXT. The contents are written straight to the host's directory, not stored
// through saf:putdoc.
bool DocumentsTest::AddStored(const QString& id, const QString& title, const QByteArray& contents) {
  const QString name = id + ".TXT";
  if (!view_->Put("sa:adddoc", "PLANS\t" + id + "\t" + title + "\tabout " + id + "\tkw " + id +
                                   "\t" + HostPath(name)))
    return false;
  return WriteFile(HostFile(name), contents);
}

void DocumentsTest::window_is_as_designed() {
  QList<int> help;
  SetHelpViewer([&help](const HelpCall& call) { help << call.context; });
  // A bare group id in the exchange opens the window for a new entry; a whole tab-separated record
  // opens it for an existing one.
  DialogExchange() = "PLANS";
  formAddEditDocument window;
  window.show();
  // The focus checks further down need an active window, since the application has no focus widget
  // without one.
  QVERIFY(QTest::qWaitForWindowActive(&window));
  QCOMPARE(window.windowTitle(), QString("Add / Edit a Document"));
  QCOMPARE(window.size(), QSize(Twips(7425), Twips(2970)));
  // A sizable border with minimise and maximise buttons; the controls keep their places.
  QVERIFY(window.windowFlags() & Qt::WindowMaximizeButtonHint);
  QVERIFY(window.windowFlags() & Qt::WindowMinimizeButtonHint);
  // Room on both sides of the present width shows that the size is not fixed.
  QVERIFY(window.maximumWidth() > window.width() && window.minimumWidth() < window.width());
  const std::pair<const char*, TwipsRect> places[] = {
      {"Frame1", {60, 0, 5955, 1815}},           {"edtIdPanel", {1860, 300, 1515, 315}},
      {"edtTitlePanel", {1860, 660, 3975, 315}}, {"edtFileNamePanel", {1860, 1380, 3975, 315}},
      {"Label4", {120, 1440, 1695, 195}},        {"Panel3D6", {60, 1920, 5955, 975}},
      {"btnSave", {6120, 60, 1215, 375}},        {"btnHelp", {6120, 900, 1215, 375}},
  };
  // Resized away from the designed size before the places are compared, so that controls stretched
  // or moved by a layout would be noticed.
  window.resize(Twips(9000), Twips(4000));
  for (const auto& [name, at] : places) QCOMPARE(Placed(Child(&window, name)), Twipped(at));
  QCOMPARE(Child<QLabel>(&window, "Label4")->text(), QString("Server Path & Filename:"));
  QVERIFY(Child<QLabel>(&window, "Panel3D6")
              ->text()
              .startsWith("The \"Server Path & Filename\" field is used to define where"));
  // Every caption shows whole in its place, whatever face stands in for the design's.
  for (const char* name : {"Label1", "Label2", "Label4", "Label5"}) {
    auto* label = Child<QLabel>(&window, name);
    QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(), name);
  }
  QVERIFY(!Box(&window, "edtKeywords")->isVisibleTo(&window));
  QVERIFY(!Child<QPushButton>(&window, "btnSave")->isEnabled());
  QVERIFY(Child<QPushButton>(&window, "btnSave")->isDefault());

  // Tab goes from the document id down the visible fields to the buttons.
  QCOMPARE(QApplication::focusWidget(), Box(&window, "edtId"));
  // A changed title enables Save. While Save is disabled Tab passes over it, and the order below
  // would lack btnSave.
  Box(&window, "edtTitle")->setText("Title");
  QStringList order;
  for (int i = 0; i < 6; ++i) {
    // Each Tab goes to whichever widget has the focus at that moment, so the six names follow the
    // real chain from edtId.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    order << QApplication::focusWidget()->objectName();
  }
  QCOMPARE(order, (QStringList{"edtTitle", "edtDescription", "edtFileName", "btnSave", "btnCancel",
                               "btnHelp"}));
  Press(&window, "btnHelp");
  QCOMPARE(help, QList<int>{2000});
  QTest::keyClick(&window, Qt::Key_Escape);
  QVERIFY(!window.isVisible());
  // The exchange held "PLANS" when the window opened, so the empty value comes from leaving with
  // Escape.
  QCOMPARE(DialogExchange(), QString());
}

// The limits are 8 bytes for the id, 59 for the title and the description and 120 for the path.
// They count bytes, not characters: 30 times é would be 60 bytes, so 29 are kept, which is 58, and
// the last byte stays unused because half a character cannot be stored.
void DocumentsTest::boxes_take_their_fields_widths_in_bytes() {
  DialogExchange() = "PLANS";
  formAddEditDocument window;
  window.show();
  QVERIFY(QTest::qWaitForWindowActive(&window));
  const std::tuple<const char*, QString, QString> typed[] = {
      {"edtId", "ABCDEFGHI", "ABCDEFGH"},
      {"edtId", "ÄÖÜÉX", "ÄÖÜÉ"},  // two bytes each: the fifth would be the ninth byte
      {"edtTitle", QString(60, u'x'), QString(59, u'x')},
      {"edtTitle", QString(30, u'é'), QString(29, u'é')},
      {"edtDescription", QString(60, u'd'), QString(59, u'd')},
      {"edtFileName", QString(121, u'p'), QString(120, u'p')},
  };
  for (const auto& [name, keys, kept] : typed) {
    QLineEdit* box = Box(&window, name);
    // Some rows share a box, so each starts from an empty one.
    box->clear();
    TypeInto(box, keys);
    QCOMPARE(box->text(), kept);
  }
}

void DocumentsTest::save_waits_for_a_change_other_than_the_id() {
  DialogExchange() = "PLANS";
  {
    formAddEditDocument add;
    auto* save = Child<QPushButton>(&add, "btnSave");
    // The id alone leaves Save disabled; a single character in the description is enough to enable
    // it.
    TypeInto(Box(&add, "edtId"), "NEWID");
    QVERIFY(!save->isEnabled());
    TypeInto(Box(&add, "edtDescription"), "d");
    QVERIFY(save->isEnabled());
  }
  // An existing entry is ready to save at once, even one whose fields are all empty; its id
  // cannot be changed.
  for (const QString& details : {QString("PLANS\tOLD\tTitle\tDesc\tKeys\tC:\\OLD.TXT\t\t\t\t"),
                                 QString("PLANS\tBARE\t\t\t\t\t\t\t\t")}) {
    DialogExchange() = details;
    formAddEditDocument edit;
    QVERIFY(Child<QPushButton>(&edit, "btnSave")->isEnabled());
    QVERIFY(!Box(&edit, "edtId")->isEnabled());
    // Items count from 0: the group is item 0 and the id item 1, so the first record gives OLD.
    QCOMPARE(Box(&edit, "edtId")->text(), Item(details, 1));
  }
}

// One click runs the whole chain: entry window, file dialog for the upload, closing message. All
// three answers are armed beforehand because the click goes through every step.
void DocumentsTest::add_lists_the_entry_and_uploads_its_file() {
  QVERIFY(client_.ChooseGroup("PLANS"));
  QVERIFY(WriteFile(Local("new.txt"), "the new document\n"));
  SeenBox seen;
  Pending window(AnswerDocumentWindow([](QWidget* w) {
    Typed{"NEWDOC", "A new document", "Written for the add", "C:\\DOCS\\NEWDOC.TXT"}.Into(w);
    Press(w, "btnSave");
  }));
  Pending dialog(AnswerFileDialog(Local("new.txt")));
  Pending message(AnswerMessageBox("okbut", &seen));
  client_.Click("btnAddDocument");
  QCOMPARE(seen.text, QString("Document updated successfully!"));
  // Read through the test's own library, so it shows what the host stored and not what the client
  // believes.
  const DocumentDetails stored = DocumentDetails::Parse(view_->Details("PLANS", "NEWDOC"));
  // The keywords are empty because their box is hidden and nothing is typed there. The extra
  // parentheses keep the commas of the braces from being taken as further macro arguments.
  QCOMPARE((QStringList{stored.group_id, stored.title, stored.description, stored.keywords,
                        stored.server_path, stored.modified_by}),
           (QStringList{"PLANS", "A new document", "Written for the add", "",
                        "C:\\DOCS\\NEWDOC.TXT", "sysop"}));
  QCOMPARE(ReadFile(HostFile("NEWDOC.TXT")), QByteArray("the new document\n"));
  QListWidgetItem* chosen = client_.Documents()->currentItem();
  QVERIFY(chosen && chosen->isSelected());
  // A list entry holds title, group, id and server path, in that order, which is why other tests
  // find the id as item 2.
  QCOMPARE(EntryText(chosen), QString("A new document\tPLANS\tNEWDOC\tC:\\DOCS\\NEWDOC.TXT"));
  // The panel may be filled some time after the click has returned, so the check is repeated for
  // up to 20 seconds.
  QTRY_COMPARE_WITH_TIMEOUT(client_.Panel("pnlLastUpdatedBy"), QString("sysop"), 20000);
}

// An id that exists is refused by the host; the upload that followed would have replaced the
// file of the document that has it.
void DocumentsTest::refused_add_lists_nothing_and_uploads_nothing() {
  QVERIFY(AddStored("TAKEN", "Taken", "their file\n"));
  QVERIFY(client_.Choose("PLANS", "TAKEN"));
  // The count is taken before the attempt; an entry listed in spite of the refusal would raise it.
  const int listed = client_.Documents()->count();
  QVERIFY(WriteFile(Local("mine.txt"), "my file\n"));
  SeenBox seen;
  bool asked_for_a_file = false;
  Pending window(AnswerDocumentWindow([](QWidget* w) {
    Typed{"TAKEN", "Mine", "", "C:\\DOCS\\TAKEN.TXT"}.Into(w);
    Press(w, "btnSave");
  }));
  Pending message(AnswerMessageBox("okbut", &seen));
  // No file dialog is expected. The answer is armed all the same, so that one that did open would
  // be noted and cancelled and the test would fail on the flag instead of waiting.
  Pending dialog(AnswerModal("fdlgopen", [&](QWidget* d) {
    asked_for_a_file = true;
    Press(d, "btnCancel");
  }));
  client_.Click("btnAddDocument");
  QCOMPARE(seen.text, QString("There was an error adding that document!"));
  QCOMPARE(seen.title, QString("Error"));
  QCOMPARE(seen.style, 16);
  QVERIFY(!asked_for_a_file);
  // Both the file and the title must still be the first owner's: the refused add may have changed
  // neither.
  QCOMPARE(ReadFile(HostFile("TAKEN.TXT")), QByteArray("their file\n"));
  QCOMPARE(Item(view_->Details("PLANS", "TAKEN"), 2), QString("Taken"));
  QCOMPARE(client_.Documents()->count(), listed);
}

// The path may be empty: none of the id rows fills it in, and they are refused for the id alone.
// The last column names the box that must have the focus afterwards.
void DocumentsTest::entry_checks_data() {
  QTest::addColumn<QString>("id");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("description");
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("focus");
  const QString blank = "The Document-Id must not be left blank!";
  const QString spaces = "There must not be any spaces in the Document Id!";
  QTest::newRow("empty id") << ""
                            << "T"
                            << ""
                            << "" << blank << "edtId";
  // Blanks alone count as a blank id, not as an id with spaces. The check for blank therefore has
  // to come before the check for spaces.
  QTest::newRow("blanks only") << "   "
                               << "T"
                               << ""
                               << "" << blank << "edtId";
  // A leading blank is refused and not trimmed away, so " CHK1" is never stored as CHK1.
  QTest::newRow("leading blank") << " CHK1"
                                 << "T"
                                 << ""
                                 << "" << spaces << "edtId";
  QTest::newRow("blank inside") << "CH K2"
                                << "T"
                                << ""
                                << "" << spaces << "edtId";
  // A tab has a message of its own and must not be reported as a space. Tabs part the fields of
  // what is sent to the host, so one inside a field would shift those after it.
  QTest::newRow("tab in the id") << "CH\tK3"
                                 << "T"
                                 << ""
                                 << ""
                                 << "The Document-Id must not contain a TAB or a line break!"
                                 << "edtId";
  QTest::newRow("line feed in the title") << "CHK4"
                                          << "Two\nlines"
                                          << ""
                                          << ""
                                          << "The Title must not contain a TAB or a line break!"
                                          << "edtTitle";
  // The same rule holds for each visible field, with the field's own name in the message and the
  // focus on its box.
  QTest::newRow("tab in the description")
      << "CHK5"
      << "T"
      << "a\tb"
      << ""
      << "The Description must not contain a TAB or a line break!"
      << "edtDescription";
  QTest::newRow("carriage return in the path")
      << "CHK6"
      << "T"
      << ""
      << "C:\\DOCS\\X.TXT\r"
      << "The Server Path & Filename must not contain a TAB or a line break!"
      << "edtFileName";
}

// A refused entry keeps the window open with the focus on the field, and sends nothing.
void DocumentsTest::entry_checks() {
  QFETCH(QString, id);
  QFETCH(QString, title);
  QFETCH(QString, description);
  QFETCH(QString, path);
  QFETCH(QString, message);
  QFETCH(QString, focus);
  QVERIFY(client_.ChooseGroup("PLANS"));
  // The group's documents as the host has them before the attempt. The same list must come back at
  // the end, whichever field was refused.
  const QStringList before = view_->Documents("PLANS");
  SeenBox seen;
  QString focused;
  bool stayed_open = false;
  // This message comes up while Save is being pressed inside the window's answer, so it has to be
  // armed before the add is started.
  Pending refusal(AnswerMessageBox("okbut", &seen));
  Pending window(AnswerDocumentWindow([&](QWidget* w) {
    Typed{id, title, description, path}.Into(w);
    Press(w, "btnSave");
    // Noted between Save and Cancel: the refusal must have left the window up, and Cancel then
    // closes it so that the click on the main window can end.
    stayed_open = w->isVisible();
    // focusWidget() of the window gives the box that has the focus within it, even when the window
    // is not the active one.
    focused = w->focusWidget() ? w->focusWidget()->objectName() : QString();
    Press(w, "btnCancel");
  }));
  client_.Click("btnAddDocument");
  QCOMPARE(seen.text, message);
  QCOMPARE(seen.title, QString("Error"));
  QCOMPARE(seen.style, 16);
  QVERIFY(stayed_open);
  QCOMPARE(focused, focus);
  QCOMPARE(view_->Documents("PLANS"), before);
}

void DocumentsTest::edit_sends_the_update_with_the_keywords_unchanged() {
  QVERIFY(AddStored("EDITED", "Before", "a file\n"));
  QVERIFY(WriteFile(Local("edited.txt"), "stored by sysop\n"));
  // Stores the file through the host, so that the document has a last storer, date and time to
  // compare after the edit.
  QVERIFY(view_->Put("saf:putdoc PLANS EDITED", Local("edited.txt")));
  const DocumentDetails before = DocumentDetails::Parse(view_->Details("PLANS", "EDITED"));
  QCOMPARE(before.modified_by, QString("sysop"));
  QVERIFY(client_.Choose("PLANS", "EDITED"));
  QStringList shown;
  Pending window(AnswerDocumentWindow([&](QWidget* w) {
    for (const char* name : {"edtId", "edtTitle", "edtDescription", "edtFileName"})
      shown << Box(w, name)->text();
    // The id and path are left out and so keep what the window showed. The keywords cannot be seen
    // there at all, yet must come back as "kw EDITED".
    Typed{{}, "After", "Changed too", {}}.Into(w);
    Press(w, "btnSave");
  }));
  client_.Click("btnEditDocumentInfo");
  QCOMPARE(shown, (QStringList{"EDITED", "Before", "about EDITED", HostPath("EDITED.TXT")}));
  const DocumentDetails stored = DocumentDetails::Parse(view_->Details("PLANS", "EDITED"));
  QCOMPARE((QStringList{stored.title, stored.description, stored.keywords, stored.server_path}),
           (QStringList{"After", "Changed too", "kw EDITED", HostPath("EDITED.TXT")}));
  // Who stored the file last, and when, belong to the stores.
  QCOMPARE((QStringList{stored.modified_by, stored.date, stored.time}),
           (QStringList{before.modified_by, before.date, before.time}));
  QListWidgetItem* chosen = client_.Documents()->currentItem();
  QVERIFY(chosen && chosen->isSelected());
  QCOMPARE(EntryText(chosen), "After\tPLANS\tEDITED\t" + HostPath("EDITED.TXT"));
  // Counts the rows with this id: the changed entry must take the place of the old one and not be
  // added beside it.
  int entries = 0;
  for (int row = 0; row < client_.Documents()->count(); ++row)
    if (Item(EntryText(client_.Documents()->item(row)), 2) == "EDITED") ++entries;
  QCOMPARE(entries, 1);
}

// Someone else changes the title while the window is open: Save without changes puts back
// what the window showed, so it was sent.
void DocumentsTest::unchanged_edit_is_still_sent() {
  QVERIFY(AddStored("SAME", "As it was", "x\n"));
  QVERIFY(client_.Choose("PLANS", "SAME"));
  const int listed = client_.Documents()->count();
  Pending window(AnswerDocumentWindow([&](QWidget* w) {
    // Runs once the window is open and already filled, so the host now differs from what the
    // window shows. Only an update that is really sent can bring "As it was" back.
    QVERIFY(view_->Put("sa:upddoc", "PLANS\tSAME\tChanged elsewhere\t\t\t" + HostPath("SAME.TXT")));
    Press(w, "btnSave");
  }));
  client_.Click("btnEditDocumentInfo");
  const DocumentDetails stored = DocumentDetails::Parse(view_->Details("PLANS", "SAME"));
  QCOMPARE(stored.title, QString("As it was"));
  // The keywords are checked as well, because the change made from outside sent that field empty.
  QCOMPARE(stored.keywords, QString("kw SAME"));
  QCOMPARE(client_.Documents()->count(), listed);
  QCOMPARE(Item(EntryText(client_.Documents()->currentItem()), 2), QString("SAME"));
}

// Two actions by three ways of leaving give six rows, each named after its pair.
void DocumentsTest::cancel_sends_nothing_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<QString>("how");
  for (const char* action : {"btnAddDocument", "btnEditDocumentInfo"})
    for (const char* how : {"Cancel", "Esc", "window menu"})
      QTest::newRow(qPrintable(QString(action) + ", " + how)) << action << how;
}

void DocumentsTest::cancel_sends_nothing() {
  QFETCH(QString, action);
  QFETCH(QString, how);
  // All six rows use the same document, so only the first one creates it.
  if (view_->Details("PLANS", "CANCELME").isEmpty()) QVERIFY(AddStored("CANCELME", "Kept", "x\n"));
  QVERIFY(client_.Choose("PLANS", "CANCELME"));
  // The list as it stands before the window opens, collected by a lambda called on the spot so
  // that the result can be const.
  const QStringList entries = [&] {
    QStringList texts;
    for (int row = 0; row < client_.Documents()->count(); ++row)
      texts << EntryText(client_.Documents()->item(row));
    return texts;
  }();
  Pending window(AnswerDocumentWindow([&](QWidget* w) {
    // What the window would have sent is different from what the host holds now.
    QVERIFY(view_->Put("sa:upddoc", "PLANS\tCANCELME\tElsewhere\t\t\t" + HostPath("CANCELME.TXT")));
    // On the add rows a wrongly sent entry would appear as CANCELED; on the edit rows it would
    // replace the title "Elsewhere". The two host checks after the click cover one case each.
    Typed{"CANCELED", "Typed", {}, {}}.Into(w);
    if (how == "Cancel")
      Press(w, "btnCancel");
    else if (how == "Esc")
      QTest::keyClick(w, Qt::Key_Escape);
    else
      w->close();
  }));
  client_.Click(qPrintable(action));
  QCOMPARE(Item(view_->Details("PLANS", "CANCELME"), 2), QString("Elsewhere"));
  QVERIFY(view_->Details("PLANS", "CANCELED").isEmpty());
  QStringList after;
  for (int row = 0; row < client_.Documents()->count(); ++row)
    after << EntryText(client_.Documents()->item(row));
  // The client's list still shows the title it loaded, since a cancelled window must not touch the
  // entries.
  QCOMPARE(after, entries);
  // Puts the title back, so that the next row starts from the same entry.
  QVERIFY(view_->Put("sa:upddoc", "PLANS\tCANCELME\tKept\t\t\t" + HostPath("CANCELME.TXT")));
}

void DocumentsTest::edit_of_a_document_gone_from_the_host_opens_nothing() {
  QVERIFY(AddStored("GONE", "Gone soon", "x\n"));
  QVERIFY(client_.Choose("PLANS", "GONE"));
  // Deleted through the other library after the client has chosen it, so the client still lists a
  // document that the host no longer has.
  QVERIFY(view_->Put("sa:deldoc", "PLANS\tGONE"));
  SeenBox seen;
  bool opened = false;
  Pending message(AnswerMessageBox("okbut", &seen));
  // Armed although no window should open: if one did, it would set the flag and be cancelled, and
  // the test would fail on the flag.
  Pending window(AnswerDocumentWindow([](QWidget* w) { Press(w, "btnCancel"); }, &opened));
  client_.Click("btnEditDocumentInfo");
  QCOMPARE(seen.text, QString("The document you requested was not found on the server!"));
  QCOMPARE(seen.style, 16);
  QVERIFY(!opened);
}

void DocumentsTest::refused_update_keeps_the_old_entry() {
  QVERIFY(AddStored("VANISH", "Old title", "x\n"));
  QVERIFY(client_.Choose("PLANS", "VANISH"));
  const QString entry = EntryText(client_.Documents()->currentItem());
  SeenBox seen;
  Pending message(AnswerMessageBox("okbut", &seen));
  Pending window(AnswerDocumentWindow([&](QWidget* w) {
    // The entry is deleted while the window is open, which makes the update that Save sends fail
    // at the host.
    QVERIFY(view_->Put("sa:deldoc", "PLANS\tVANISH"));
    Typed{{}, "New title", {}, {}}.Into(w);
    Press(w, "btnSave");
  }));
  client_.Click("btnEditDocumentInfo");
  QCOMPARE(seen.text, QString("There was an error updating the document!"));
  QCOMPARE(seen.style, 16);
  QVERIFY(client_.Documents()->currentItem());
  // The entry still shows "Old title": the list may take over a new title only after the host has
  // accepted it.
  QCOMPARE(EntryText(client_.Documents()->currentItem()), entry);
  QVERIFY(view_->Details("PLANS", "VANISH").isEmpty());
}

// The host's paths are up to 127 bytes, the box takes 120 as typed: an edit of the title must
// not send the path cut.
void DocumentsTest::long_server_path_from_the_host_is_kept_whole() {
  // 8 characters of directory, 115 of name and 4 of extension make the 127 bytes, seven more than
  // can be typed into the box.
  const QString path = "C:\\DOCS\\" + QString(115, u'L') + ".TXT";
  QCOMPARE(path.size(), 127);
  QVERIFY(view_->Put("sa:adddoc", "PLANS\tLONGPATH\tLong path\t\t\t" + path));
  QVERIFY(client_.Choose("PLANS", "LONGPATH"));
  // Only the title is changed. The path box is not touched, so the path that was loaded has to be
  // sent back in full.
  Pending window(AnswerDocumentWindow([](QWidget* w) {
    Typed{{}, "Long path, edited", {}, {}}.Into(w);
    Press(w, "btnSave");
  }));
  client_.Click("btnEditDocumentInfo");
  const DocumentDetails stored = DocumentDetails::Parse(view_->Details("PLANS", "LONGPATH"));
  QCOMPARE(stored.title, QString("Long path, edited"));
  QCOMPARE(stored.server_path, path);
}

// Yes removes the entry and its file, No the entry alone, Cancel neither. No row keeps the entry
// while losing its file.
void DocumentsTest::delete_asks_about_the_file_data() {
  QTest::addColumn<QString>("answer");
  QTest::addColumn<bool>("entry_kept");
  QTest::addColumn<bool>("file_kept");
  QTest::newRow("Yes: the entry and its file") << "yesbut" << false << false;
  QTest::newRow("No: the entry alone") << "nobut" << false << true;
  QTest::newRow("Cancel: nothing") << "cancbut" << true << true;
}

void DocumentsTest::delete_asks_about_the_file() {
  QFETCH(QString, answer);
  QFETCH(bool, entry_kept);
  QFETCH(bool, file_kept);
  // Makes a separate id for each row from the first three letters of the button: DELYES, DELNOB
  // and DELCAN.
  const QString id = "DEL" + answer.left(3).toUpper();
  QVERIFY(AddStored(id, "To delete " + answer, "x\n"));
  QVERIFY(client_.Choose("PLANS", id));
  SeenBox seen;
  QString exact;
  // Uses AnswerModal and not AnswerMessageBox, so that the text can be read from the box's own
  // property with its line ends as they are.
  Pending question(AnswerModal("gcsmsgbx", [&](QWidget* box) {
    exact = Child(box, "msgtext")->property("text").toString();
    seen.title = box->windowTitle();
    seen.style = BoxStyle(box);
    Press(box, qPrintable(answer));
  }));
  client_.Click("btnDeleteDocument");
  // The box wraps the long line; the two line ends before the note are the question's own.
  QCOMPARE(QString(exact).replace("\r\n", " ").simplified(),
           QString(kDeleteQuestion).replace("\r\n", " ").simplified());
  // The part after the question mark is compared exactly, because the comparison before it turns
  // line ends into blanks and would miss a lost empty line.
  QVERIFY(exact.endsWith("?\r\n\r\nNOTE: This action is not reversable!"));
  QCOMPARE(seen.title, QString("Delete File"));
  QCOMPARE(seen.style, 51);
  QCOMPARE(!view_->Details("PLANS", id).isEmpty(), entry_kept);
  QCOMPARE(QFile::exists(HostFile(id + ".TXT")), file_kept);
  bool listed = false;
  for (int row = 0; row < client_.Documents()->count(); ++row)
    listed = listed || Item(EntryText(client_.Documents()->item(row)), 2) == id;
  // The client's list must agree with the host: the row is there exactly when the entry was kept.
  QCOMPARE(listed, entry_kept);
  // A deleted entry leaves no other document chosen in its place, and takes its details.
  if (!entry_kept) {
    QVERIFY(client_.Documents()->selectedItems().isEmpty());
    // The details panel is emptied too, so it does not go on showing a document that no longer
    // exists.
    QCOMPARE(client_.Panel("pnlTitle"), QString());
  }
}

void DocumentsTest::refused_delete_keeps_the_entry() {
  QVERIFY(AddStored("DELGONE", "Deleted elsewhere", "x\n"));
  QVERIFY(client_.Choose("PLANS", "DELGONE"));
  QVERIFY(view_->Put("sa:deldoc", "PLANS\tDELGONE"));
  SeenBox seen;
  // Two boxes follow each other here: the question about the file, answered Yes, and then the
  // error, whose text is recorded.
  Pending yes(AnswerMessageBox("yesbut"));
  Pending message(AnswerMessageBox("okbut", &seen));
  client_.Click("btnDeleteDocument");
  QCOMPARE(seen.text, QString("There was an error deleting the selected document!"));
  QCOMPARE(seen.style, 16);
  // The entry stays listed and current, although the host no longer has it: a failed delete does
  // not change the list.
  QCOMPARE(Item(EntryText(client_.Documents()->currentItem()), 2), QString("DELGONE"));
}

// The buttons are disabled then; the handlers still say what is missing.
void DocumentsTest::actions_without_a_chosen_document_say_so() {
  QVERIFY(client_.ChooseGroup("PLANS"));
  // The group stays chosen and only the document is deselected, which is the state in which both
  // buttons must be disabled.
  client_.Documents()->clearSelection();
  QVERIFY(!Child<QPushButton>(client_.window.get(), "btnEditDocumentInfo")->isEnabled());
  QVERIFY(!Child<QPushButton>(client_.window.get(), "btnDeleteDocument")->isEnabled());
  const std::pair<const char*, QString> actions[] = {
      {"btnEditDocumentInfo_Click", "Please select a document to edit!"},
      {"btnDeleteDocument_Click", "You must select a document to delete!"},
  };
  for (const auto& [handler, message] : actions) {
    SeenBox seen;
    Pending box(AnswerMessageBox("okbut", &seen));
    // Calls the handler by its name, because click() on a disabled button would do nothing. The
    // call returns false if the window has no such slot, so a renamed handler fails here.
    QVERIFY(QMetaObject::invokeMethod(client_.window.get(), handler));
    QCOMPARE(seen.text, message);
    QCOMPARE(seen.title, QString("Error"));
    QCOMPARE(seen.style, 16);
  }
}

QTEST_MAIN(DocumentsTest)
#include "documents_test.moc"
