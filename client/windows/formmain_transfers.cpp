// formMain's document transfers: Download, Upload and Edit of the chosen document.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>

#include "common/documentfolder.h"
#include "common/exchange.h"
#include "common/filedialogrequest.h"
#include "common/listentry.h"
#include "session/catalogue.h"
#include "windows/fdlgopen.h"
#include "windows/formmain.h"
#include "windows/formrunfile.h"
#include "windows/gcsmsgbx.h"
#include "windows/transfer.h"

namespace korve {
namespace {

const QString kDocumentFilter =
    "Text Files (*.txt)|*.txt|DOC Files (*.doc)|*.doc|All Files (*.*)|*.*";

// The request both file actions start from.
FileDialogRequest& DocumentRequest(const QString& title, int flags) {
  FileDialogRequest& request = FileRequest();
  request.CancelError = true;
  request.DefaultExt = "TXT";
  request.DialogTitle = title;
  request.Flags = flags;
  request.Filter = kDocumentFilter;
  return request;
}

// The file dialog routine; false when it raised an error, which ends the action. A cancel
// needs no message; any other error is told.
bool ChooseFile(Session& session, const QString& remember_key) {
  try {
    FileDialog(session, remember_key);
    return true;
  } catch (const pw::clientlib::LibraryError& error) {
    if (error.value() != kFileDialogCancelled)
      MsgBox(QString::fromStdString(error.what()), kMsgStyleError, "Error");
    return false;
  }
}

QString DocInfoRequest(const QString& group_id, const QString& document_id) {
  return "sa:docinfo " + group_id + " " + document_id;
}

}  // namespace

void formMain::btnDownloadDocument_Click() {
  QListWidgetItem* chosen = SelectedDocument();
  if (!chosen) return;
  const DocumentListEntry entry = DocumentListEntry::Parse(EntryText(chosen));
  FileDialogRequest& request = DocumentRequest(
      "Download To", kFileAskBeforeReplacing + kFileHideReadOnly + kFilePathMustExist);
  // A name from the host is proposed only when it is a plain name; the person picks the folder.
  const QString name = entry.FileName();
  request.FileName = IsPlainFileName(name) ? name : QString();
  if (!ChooseFile(session_, "DnlDoc")) return;
  const QString local = request.FileName;
  if (!FetchableLocalPath(local)) {
    MsgBox(UnfetchablePathMessage(local), kMsgStyleError, "Error");
    return;
  }
  const TransferOutcome fetched =
      FetchDocument(session_, {this, MainCallback}, local, entry.group_id, entry.document_id);
  if (!fetched.Done() && !fetched.Cancelled())
    MsgBox("There was an error retrieving the document!", kMsgStyleError, "Error");
}

void formMain::btnUpdateDocument_Click() {
  QListWidgetItem* chosen = SelectedDocument();
  if (!chosen) return;
  const DocumentListEntry entry = DocumentListEntry::Parse(EntryText(chosen));
  UploadDocument(entry.group_id, entry.document_id);
}

void formMain::UploadDocument(const QString& group_id, const QString& document_id) {
  // The file name keeps what the last use of the file dialog left in it.
  DocumentRequest("Document to Upload", kFileMustExist);
  if (!ChooseFile(session_, "UpdDoc")) return;
  const TransferOutcome stored =
      StoreDocument(session_, {this, MainCallback}, FileRequest().FileName, group_id, document_id);
  if (stored.Done()) {
    MsgBox("Document updated successfully!", kMsgStyleNotice, "Update");
    // The details show who stored the document last: read them again from the host.
    if (QListWidgetItem* chosen = SelectedDocument()) {
      const DocumentListEntry entry = DocumentListEntry::Parse(EntryText(chosen));
      if (entry.group_id == group_id && entry.document_id == document_id)
        session_.ReadAsync(DocInfoRequest(group_id, document_id).toStdString());
    }
  } else if (!stored.Cancelled()) {
    MsgBox("There was an error updating the document on the server!" + kCrLf + kCrLf +
               "Please check to be sure the path and filename to the document are valid on the "
               "server.",
           kMsgStyleError, "Error");
  }
}

void formMain::btnEditDocument_Click() {
  QListWidgetItem* chosen = SelectedDocument();
  if (!chosen) {
    MsgBox("Please select a document to edit!", kMsgStyleError, "Error");
    return;
  }
  const DocumentListEntry entry = DocumentListEntry::Parse(EntryText(chosen));
  EditedDocument& edited = EditedIds();
  edited = {entry.group_id, entry.document_id, std::nullopt};
  // A name from the host that is not a plain name could lead out of the documents folder.
  const QString name = entry.FileName();
  if (!IsPlainFileName(name)) {
    MsgBox("The document filename is blank, please ask the administrator to fix this!",
           kMsgStyleError, "Error");
    return;
  }
  const QString local = DocumentCopyPath(QString::fromStdString(session_.HomeFolder()),
                                         entry.group_id, entry.document_id, name);
  if (!FetchableLocalPath(local)) {
    MsgBox(UnfetchablePathMessage(local), kMsgStyleError, "Error");
    return;
  }
  // A folder that cannot be made fails the fetch, which says so.
  QDir().mkpath(QFileInfo(local).path());
  // What the document's details say as the fetch begins tells later whether someone else
  // stored it meanwhile.
  const QString details = QString::fromStdString(
      session_.Query(DocInfoRequest(entry.group_id, entry.document_id).toStdString()));
  if (!details.isEmpty()) edited.fetched = DocumentDetails::Parse(details);
  const TransferOutcome fetched =
      FetchDocument(session_, {this, MainCallback}, local, entry.group_id, entry.document_id);
  if (!fetched.Done()) {
    if (!fetched.Cancelled())
      MsgBox("The document you requested was not found on the server!", kMsgStyleError, "Error");
    return;
  }
  RunEdit(fetched.reply);
}

void formMain::RunEdit(const QString& local) {
  showMinimized();
  DialogExchange() = local;
  {
    formRunFile waiting(session_, desktop_, MainCallback);
    waiting.exec();
  }
  // The host may have ended the session meanwhile, which closed this window for good.
  if (ended_) return;
  showNormal();
  if (DialogExchange().isEmpty()) return;
  const QDateTime now = QDateTime::currentDateTime();
  pnlLastUpdatedBy->setText(QString::fromStdString(UserId(session_.UserInfo())));
  pnlDateTime->setText(now.toString("MM/dd/yy") + " - " + now.toString("HH:mm:ss"));
}

}  // namespace korve
