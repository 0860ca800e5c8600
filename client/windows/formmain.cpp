#include "windows/formmain.h"

#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>

#include "common/centerwindow.h"
#include "common/help.h"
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
constexpr int kYesNoQuestion = 36, kErrorStyle = 16, kYes = 6;
// Which picture a group entry shows.
constexpr int kPictureRole = Qt::UserRole + 1;
enum Picture { kClosedPicture = 0, kOpenPicture = 1 };

std::string Std(const QString& text) {
  return text.toStdString();
}

}  // namespace

formMain::formMain(pw::clientlib::ClientLibrary& library, QWidget* parent)
    : QWidget(parent), session_(library) {
  BuildControls();
  ConnectHandlers();
  SetHelpViewer(&formHelp::WinHelp);
  InstallLoginPrompts(library, this);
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
  connect(lstGroups, &QListWidget::itemDoubleClicked, this, &formMain::lstGroups_DblClick);
  connect(lstDocuments, &QListWidget::itemSelectionChanged, this, &formMain::lstDocuments_Click);
  connect(lstDocuments, &QListWidget::itemDoubleClicked, this, &formMain::lstDocuments_DblClick);
  // The handler reads the packet while the library is delivering it: a direct connection.
  connect(MainCallback, &HostCallback::Event, this, &formMain::MainCallback_Event,
          Qt::DirectConnection);
  // btnAbout is the window's Cancel button.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, btnAbout, &QPushButton::click);
}

// ---- start-up and shutdown ----------------------------------------------------------------

bool formMain::Load() {
  if (!session_.RegisterClient(kApplicationName, MainCallback->handle())) {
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
  // The user information stays as read above: the administrator's buttons wait for the next
  // start.
  if (session_.Connect(pw::clientlib::kDefaultProfile)) return true;
  // The person's own cancel at the log-on question needs no message.
  const std::string why = session_.LastError();
  if (!why.empty() && why != pw::clientlib::kLoginCancelled)
    MsgBox(QString::fromStdString(why), kErrorStyle, "Error");
  return false;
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

void formMain::lstGroups_DblClick() {
  btnEditGroup_Click();
}

void formMain::lstDocuments_DblClick() {
  btnEditDocument_Click();
}

// ---- events of the host callback control ------------------------------------------------------

void formMain::MainCallback_Event(const QString& event_name) {
  if (event_name == pw::clientlib::kSessionShutdown)
    close();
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
  if (session_.PacketAnswers("sa:doclist", session_.PacketName())) document_listing_ = kNoRequest;
}

void formMain::ShowDocumentDetails(const QString& reply) {
  pnlTitle->setText(Item(reply, 2));
  pnlDescription->setText(Item(reply, 3));
  pnlKeywords->setText(Item(reply, 4));
  pnlLastUpdatedBy->setText(Item(reply, 6));
  const QString date = Item(reply, 7);
  pnlDateTime->setText(date.trimmed().isEmpty() ? QString("NEVER") : date + " - " + Item(reply, 8));
}

void formMain::ClearDetails() {
  for (QLabel* panel : {pnlTitle, pnlDescription, pnlKeywords, pnlLastUpdatedBy, pnlDateTime})
    panel->setText(QString());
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

// The handlers of the configuration, group, document entry and transfer windows.
void formMain::btnConfig_Click() {}
void formMain::btnAddGroup_Click() {}
void formMain::btnEditGroup_Click() {}
void formMain::btnDeleteGroup_Click() {}
void formMain::btnAddDocument_Click() {}
void formMain::btnEditDocumentInfo_Click() {}
void formMain::btnDeleteDocument_Click() {}
void formMain::btnDownloadDocument_Click() {}
void formMain::btnEditDocument_Click() {}
void formMain::btnUpdateDocument_Click() {}

}  // namespace korve
