#include "windows/formmain.h"

#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>

#include "common/centerwindow.h"
#include "common/doubleclick.h"
#include "common/help.h"
#include "common/layout.h"
#include "common/listentry.h"
#include "common/text.h"
#include "session/hostcallback.h"
#include "windows/formabout.h"
#include "windows/formhelp.h"
#include "windows/formlogin.h"
#include "windows/gcsmsgbx.h"

namespace korve {
namespace {

constexpr const char* kConnectPrompt =
    "You must be connected to use Worldgroup Penwright.  Would you like to connect now?";
constexpr int kYesNoQuestion = 36, kErrorStyle = 16, kNoticeStyle = 64, kYes = 6;
constexpr int kFailed = 1;  // the exit status of a program that ended on a failure
// Which picture a group entry shows.
constexpr int kPictureRole = Qt::UserRole + 1;
enum Picture { kClosedPicture = 0, kOpenPicture = 1 };

std::string Std(const QString& text) {
  return text.toStdString();
}

// A detail too wide for its panel ends in "…" rather than being cut inside a word or a
// letter; the whole value is the panel's tooltip.
void ShowDetail(QLabel* panel, const QString& value) {
  const int room = panel->contentsRect().width() - 2 * panel->indent() - 2 * panel->margin();
  panel->setText(panel->fontMetrics().elidedText(value, Qt::ElideRight, room));
  panel->setToolTip(value);
}

}  // namespace

formMain::formMain(pw::clientlib::ClientLibrary& library, QWidget* parent)
    : QWidget(parent), session_(library) {
  BuildControls();
  ConnectHandlers();
  SetHelpViewer(&formHelp::WinHelp);
  logon_ = new LogOn(library, this);
}

formMain::~formMain() {
  // A window destroyed without being closed still ends the program's use of the library.
  if (loaded_ && !ended_) Unload();
}

void formMain::ConnectHandlers() {
  connect(btnClose, &QPushButton::clicked, this, &formMain::btnClose_Click);
  connect(btnHelp, &QPushButton::clicked, this, &formMain::btnHelp_Click);
  connect(btnAbout, &QPushButton::clicked, this, &formMain::btnAbout_Click);
  connect(btnConfig, &QPushButton::clicked, this, &formMain::btnConfig_Click);
  connect(btnAddGroup, &QPushButton::clicked, this, &formMain::btnAddGroup_Click);
  connect(btnEditGroup, &QPushButton::clicked, this, &formMain::btnEditGroup_Click);
  connect(btnDeleteGroup, &QPushButton::clicked, this, &formMain::btnDeleteGroup_Click);
  connect(btnAddDocument, &QPushButton::clicked, this, &formMain::btnAddDocument_Click);
  connect(btnEditDocumentInfo, &QPushButton::clicked, this, &formMain::btnEditDocumentInfo_Click);
  connect(btnDeleteDocument, &QPushButton::clicked, this, &formMain::btnDeleteDocument_Click);
  connect(btnDownloadDocument, &QPushButton::clicked, this, &formMain::btnDownloadDocument_Click);
  connect(btnEditDocument, &QPushButton::clicked, this, &formMain::btnEditDocument_Click);
  connect(btnUpdateDocument, &QPushButton::clicked, this, &formMain::btnUpdateDocument_Click);
  // A list's Click is a change of its selection, by the person or by the program.
  connect(lstGroups, &QListWidget::itemSelectionChanged, this, &formMain::lstGroups_Click);
  OnDoubleClick(lstGroups, [this] { lstGroups_DblClick(); });
  connect(lstDocuments, &QListWidget::itemSelectionChanged, this, &formMain::lstDocuments_Click);
  OnDoubleClick(lstDocuments, [this] { lstDocuments_DblClick(); });
  MarkNothingUntilChosen(lstGroups);
  MarkNothingUntilChosen(lstDocuments);
  // The handler reads the packet while the library is delivering it: a direct connection.
  connect(MainCallback, &HostCallback::Event, this, &formMain::MainCallback_Event,
          Qt::DirectConnection);
  // btnAbout is the window's Cancel button.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, btnAbout, &QPushButton::click);
}

// ---- start-up and shutdown ----------------------------------------------------------------

bool formMain::Load() {
  // With a stored token the registration connects too: not on the window thread.
  const auto handle = MainCallback->handle();
  if (!logon_->Run([&] { return session_.RegisterClient(kApplicationName, handle); })) {
    session_.FreeUp();
    EndProgram();
    return false;
  }
  loaded_ = true;
  const QString home = QString::fromStdString(session_.HomeFolder());
  // A help file that cannot be installed only means that Help shows nothing.
  (void)SetHelpFile(home);
  QDir().mkpath(home + "/KORVEX/DOCUMENT");
  session_.LoadSettings();
  if (!ConnectionCheck()) {
    close();
    return false;
  }
  // The host may have ended the session while the prompt was open.
  if (ended_) return false;
  if (session_.IsAdministrator())
    CenterWindow(this);
  else
    HideAdministratorButtons();
  document_listing_ = kNoRequest;
  UpdateButtons();
  session_.Listing("sa:grplst", "grplst");
  return true;
}

bool formMain::ConnectionCheck() {
  const bool read = session_.ReadUserInfo();
  if (read && session_.Connected()) return true;
  if (MsgBox(kConnectPrompt, kYesNoQuestion, "Unable to Start") != kYes) return false;
  if (logon_->Run([&] { return session_.Connect(pw::clientlib::kDefaultProfile) ? 1 : 0; })) {
    // Read while not connected, the user information was all zero: an administrator who has
    // just logged on would get no maintenance buttons until some later start.
    session_.ReadUserInfo();
    return true;
  }
  // The person's own cancel, at any window of the log-on, needs no message.
  const std::string why = session_.LastError();
  if (logon_->CancelledByPerson() || why == pw::clientlib::kLoginCancelled) return false;
  exit_code_ = kFailed;
  if (!why.empty()) MsgBox(WithFingerprintLines(QString::fromStdString(why)), kErrorStyle, "Error");
  return false;
}

// The session ended without the person asking: the library says why, before the window
// closes. A host that stops in good order says so as a notice; anything else is a failure.
void formMain::SessionEnded() {
  if (ended_ || session_ended_) return;
  session_ended_ = true;
  const QString why = QString::fromStdString(session_.PacketText());
  const bool host_stopped = session_.PacketName() == pw::clientlib::kSessionShutdown;
  if (!host_stopped) exit_code_ = kFailed;
  const QString text = why.isEmpty() ? QString("The session with the host has ended.") : why;
  if (host_stopped)
    MsgBox(text, kNoticeStyle, QString());
  else
    MsgBox(text, kErrorStyle, "Error");
  close();
}

void formMain::HideAdministratorButtons() {
  for (QPushButton* button : {btnAddGroup, btnEditGroup, btnDeleteGroup, btnAddDocument,
                              btnEditDocumentInfo, btnDeleteDocument})
    button->setVisible(false);
}

void formMain::closeEvent(QCloseEvent* event) {
  if (loaded_ && !ended_) Unload();
  event->accept();
}

void formMain::Unload() {
  session_.Shutdown();
  EndProgram();
}

void formMain::EndProgram() {
  ended_ = true;
  emit ProgramEnded();
}

// ---- the routines of the window -------------------------------------------------------------

void formMain::AddDocumentEntry(const QString& text, bool select) {
  auto* entry = new SortedEntry(text);
  lstDocuments->addItem(entry);
  if (select) lstDocuments->setCurrentItem(entry);
}

void formMain::AddGroupEntry(const QString& text) {
  auto* entry = new SortedEntry(Field(text, 0, '|') + "\t" + Field(text, 1, '|'));
  entry->setIcon(picClosed->pixmap());
  entry->setData(kPictureRole, kClosedPicture);
  lstGroups->addItem(entry);
}

void formMain::UpdateButtons() {
  const bool group = SelectedGroup() != nullptr;
  const bool document = SelectedDocument() != nullptr;
  if (session_.IsAdministrator()) {
    btnEditGroup->setEnabled(group);
    btnDeleteGroup->setEnabled(group);
    btnAddDocument->setEnabled(group);
    btnEditDocumentInfo->setEnabled(document);
    btnDeleteDocument->setEnabled(document);
  }
  btnDownloadDocument->setEnabled(document);
  btnEditDocument->setEnabled(document);
  btnUpdateDocument->setEnabled(document);
}

QListWidgetItem* formMain::SelectedGroup() const {
  QListWidgetItem* current = lstGroups->currentItem();
  return current && current->isSelected() ? current : nullptr;
}

QListWidgetItem* formMain::SelectedDocument() const {
  QListWidgetItem* current = lstDocuments->currentItem();
  return current && current->isSelected() ? current : nullptr;
}

// ---- lists ----------------------------------------------------------------------------------

void formMain::lstGroups_Click() {
  QListWidgetItem* chosen = SelectedGroup();
  if (!chosen) return UpdateButtons();  // the choice taken back (Ctrl+click)
  for (int row = 0; row < lstGroups->count(); ++row) {
    QListWidgetItem* entry = lstGroups->item(row);
    if (entry == chosen || entry->data(kPictureRole).toInt() == kClosedPicture) continue;
    entry->setIcon(picClosed->pixmap());
    entry->setData(kPictureRole, kClosedPicture);
  }
  chosen->setIcon(picOpen->pixmap());
  chosen->setData(kPictureRole, kOpenPicture);
  lstDocuments->clear();
  ClearDetails();
  session_.Abandon(document_listing_);
  document_listing_ = session_.Listing(Std("sa:doclist " + Item(EntryText(chosen), 1)), "doclist");
  btnAddDocument->setEnabled(true);
  UpdateButtons();
}

void formMain::lstDocuments_Click() {
  QListWidgetItem* chosen = SelectedDocument();
  if (!chosen) return UpdateButtons();
  const QString entry = EntryText(chosen);
  session_.ReadAsync(Std("sa:docinfo " + Item(entry, 1) + " " + Item(entry, 2)));
  UpdateButtons();
}

void formMain::lstDocuments_DblClick() {
  btnEditDocument_Click();
}

// ---- events of the host callback control ------------------------------------------------------

void formMain::MainCallback_Event(const QString& event_name) {
  if (event_name == pw::clientlib::kSessionShutdown)
    SessionEnded();
  else if (event_name == pw::clientlib::kDynapakReceived)
    PacketReceived();
  else if (event_name == pw::clientlib::kNoMoreDynapaks)
    ListingEnded();
}

void formMain::PacketReceived() {
  const std::string name = session_.PacketName();
  if (session_.PacketAnswers("sa:doclist", name)) {
    AddDocumentEntry(QString::fromStdString(session_.PacketText()), false);
    if (!SelectedDocument()) lstDocuments->setCurrentRow(0);
  } else if (session_.PacketAnswers("sa:grplst", name)) {
    AddGroupEntry(QString::fromStdString(session_.PacketText()));
  } else if (session_.PacketAnswers("sa:docinfo", name)) {
    const QString reply = QString::fromStdString(session_.PacketText());
    // Details asked for before another group or document was chosen, or a rejection, are
    // not those of the document chosen now.
    QListWidgetItem* chosen = SelectedDocument();
    if (chosen && Item(reply, 0) == Item(EntryText(chosen), 1) &&
        Item(reply, 1) == Item(EntryText(chosen), 2))
      ShowDocumentDetails(reply);
  }
}

void formMain::ListingEnded() {
  UpdateButtons();
  if (!session_.PacketAnswers("sa:doclist", session_.PacketName())) return;
  document_listing_ = kNoRequest;
  emit DocumentListingEnded();
}

void formMain::ShowDocumentDetails(const QString& reply) {
  ShowDetail(pnlTitle, Item(reply, 2));
  ShowDetail(pnlDescription, Item(reply, 3));
  ShowDetail(pnlKeywords, Item(reply, 4));
  ShowDetail(pnlLastUpdatedBy, Item(reply, 6));
  const QString date = Item(reply, 7);
  ShowDetail(pnlDateTime,
             date.trimmed().isEmpty() ? QString("NEVER") : date + " - " + Item(reply, 8));
}

void formMain::ClearDetails() {
  for (QLabel* panel : {pnlTitle, pnlDescription, pnlKeywords, pnlLastUpdatedBy, pnlDateTime})
    ShowDetail(panel, QString());
}

// ---- buttons --------------------------------------------------------------------------------

void formMain::btnClose_Click() {
  close();
}

void formMain::btnHelp_Click() {
  ShowHelp(btnHelp, kHelpContents);
}

void formMain::btnAbout_Click() {
  formAbout about(this);
  about.exec();
}

}  // namespace korve
