// formMain: the client's first and central window. Its load starts the program (registration,
// help file, settings, connection check, the group listing); it lists the groups the user may
// use, the documents of the chosen group and the details of the chosen document, and leads to
// every other window. Closing it ends the program.
#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

#include "penwright/clientlib/library.h"
#include "penwright/desktop/desktop.h"
#include "session/session.h"

class QGroupBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace korve {

class HostCallback;
class LogOn;

// The program's icon: a document with a pen.
QIcon ProgramIcon();

class formMain : public QWidget {
  Q_OBJECT

 public:
  explicit formMain(pw::clientlib::ClientLibrary& library, QWidget* parent = nullptr);
  ~formMain() override;

  // The start-up; false when the program ended during it (the window is not to be shown).
  bool Load();
  Session& session() { return session_; }
  bool Ended() const { return ended_; }
  // The program's exit status: 0, or 1 when it ended on a failure it reported (a connection
  // that could not be opened, a session lost).
  int ExitCode() const { return exit_code_; }

  // The routines that the document and group handlers use.
  void AddDocumentEntry(const QString& text, bool select);
  void AddGroupEntry(const QString& text);
  void UpdateButtons();
  RequestHandle DocumentListingHandle() const { return document_listing_; }
  // Upload for the document of these ids (the Upload button's action on the chosen document,
  // also run right after a new document entry has been saved).
  void UploadDocument(const QString& group_id, const QString& document_id);

  // The desktop services that an edit uses (win.ini, starting programs, file stamps, the
  // yield); the real ones unless a test gives others.
  void SetDesktop(pw::desktop::Desktop desktop) { desktop_ = std::move(desktop); }

 signals:
  // The program is over: the window has unloaded (or never finished loading).
  void ProgramEnded();
  // The listing of the chosen group's documents has ended: the document list is complete.
  void DocumentListingEnded();

 private slots:
  void btnClose_Click();
  void btnHelp_Click();
  void btnAbout_Click();
  void btnConfig_Click();
  void btnAddGroup_Click();
  void btnEditGroup_Click();
  void btnDeleteGroup_Click();
  void btnAddDocument_Click();
  void btnEditDocumentInfo_Click();
  void btnDeleteDocument_Click();
  void btnDownloadDocument_Click();
  void btnEditDocument_Click();
  void btnUpdateDocument_Click();
  void lstGroups_Click();
  void lstGroups_DblClick();
  void lstDocuments_Click();
  void lstDocuments_DblClick();
  void MainCallback_Event(const QString& event_name);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void BuildLists();
  void BuildRightColumn();
  void BuildDetails();
  void ConnectHandlers();

  bool ConnectionCheck();
  void SessionEnded();
  void HideAdministratorButtons();
  void PacketReceived();
  void ListingEnded();
  void ShowDocumentDetails(const QString& reply);
  void ClearDetails();
  QListWidgetItem* SelectedGroup() const;
  QListWidgetItem* SelectedDocument() const;
  void Unload();
  void EndProgram();
  void RunEdit(const QString& local);
  bool WaitForDocumentListing();
  bool DeleteListedDocuments(const QString& file_flag);
  void RemoveEntry(QListWidget* list, QListWidgetItem* entry);

  Session session_;
  pw::desktop::Desktop desktop_ = pw::desktop::make_desktop();
  HostCallback* MainCallback = nullptr;
  LogOn* logon_ = nullptr;
  RequestHandle document_listing_ = kNoRequest;
  bool loaded_ = false;
  bool ended_ = false;
  bool session_ended_ = false;
  int exit_code_ = 0;

  QLabel* pnlGroupsHeader = nullptr;
  QListWidget* lstGroups = nullptr;
  QPushButton* btnAddGroup = nullptr;
  QPushButton* btnEditGroup = nullptr;
  QPushButton* btnDeleteGroup = nullptr;
  QLabel* pnlDocumentsHeader = nullptr;
  QListWidget* lstDocuments = nullptr;
  QPushButton* btnAddDocument = nullptr;
  QPushButton* btnEditDocumentInfo = nullptr;
  QPushButton* btnDeleteDocument = nullptr;
  QPushButton* btnClose = nullptr;
  QPushButton* btnHelp = nullptr;
  QPushButton* btnAbout = nullptr;
  QPushButton* btnConfig = nullptr;
  QGroupBox* Frame3D1 = nullptr;
  QLabel* pnlTitle = nullptr;
  QLabel* pnlDescription = nullptr;
  QLabel* pnlKeywords = nullptr;
  QLabel* pnlLastUpdatedBy = nullptr;
  QLabel* pnlDateTime = nullptr;
  QPushButton* btnDownloadDocument = nullptr;
  QPushButton* btnEditDocument = nullptr;
  QPushButton* btnUpdateDocument = nullptr;
  QLabel* picClosed = nullptr;
  QLabel* picOpen = nullptr;
};

}  // namespace korve
