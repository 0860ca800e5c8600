// formMain's document entries: Add and Edit through the document entry window, and Delete.
#include <QListWidget>

#include "common/exchange.h"
#include "common/listentry.h"
#include "common/text.h"
#include "session/catalogue.h"
#include "windows/formaddeditdocument.h"
#include "windows/formmain.h"
#include "windows/gcsmsgbx.h"

namespace korve {
namespace {

const QString kDeleteFileQuestion =
    "Would you like to remove the file that this document entry references?" + kCrLf + kCrLf +
    "NOTE: This action is not reversable!";

// The document entry window, opened with `received`; its result, empty when cancelled.
QString EnterDocument(const QString& received, QWidget* owner) {
  return ExchangeWith<formAddEditDocument>(received, owner);
}

}  // namespace

// The new entry is listed and its file asked for only once the host has taken it: an entry
// refused because its id exists would otherwise upload over the file of that other document.
void formMain::btnAddDocument_Click() {
  QListWidgetItem* group = SelectedGroup();
  if (!group) return;
  const QString entered = EnterDocument(Item(EntryText(group), 1), this);
  if (ended_ || entered.isEmpty()) return;
  if (session_.Put("sa:adddoc", entered.toStdString()) != "OK") {
    MsgBox("There was an error adding that document!", kMsgStyleError, "Error");
    return;
  }
  const DocumentData added = DocumentData::Parse(entered);
  AddDocumentEntry(added.ListEntry().Compose(), true);
  UploadDocument(added.group_id, added.document_id);
}

// The window opens only with the details the host has now; the old entry goes only once the
// host has taken the update.
void formMain::btnEditDocumentInfo_Click() {
  QListWidgetItem* chosen = SelectedDocument();
  if (!chosen) {
    MsgBox("Please select a document to edit!", kMsgStyleError, "Error");
    return;
  }
  const DocumentListEntry entry = DocumentListEntry::Parse(EntryText(chosen));
  const QString details = QString::fromStdString(
      session_.Query(("sa:docinfo " + entry.group_id + " " + entry.document_id).toStdString()));
  if (details.isEmpty()) {
    MsgBox("The document you requested was not found on the server!", kMsgStyleError, "Error");
    return;
  }
  const QString entered = EnterDocument(details, this);
  if (ended_ || entered.isEmpty()) return;
  if (session_.Put("sa:upddoc", entered.toStdString()) != "OK") {
    MsgBox("There was an error updating the document!", kMsgStyleError, "Error");
    return;
  }
  RemoveEntry(lstDocuments, chosen);
  AddDocumentEntry(DocumentData::Parse(entered).ListEntry().Compose(), true);
}

void formMain::btnDeleteDocument_Click() {
  QListWidgetItem* chosen = SelectedDocument();
  if (!chosen) {
    MsgBox("You must select a document to delete!", kMsgStyleError, "Error");
    return;
  }
  const DocumentListEntry entry = DocumentListEntry::Parse(EntryText(chosen));
  QString data = entry.group_id + "\t" + entry.document_id;
  const int answer = MsgBox(kDeleteFileQuestion, kMsgStyleYesNoCancelWarning, "Delete File");
  if (ended_ || (answer != kMsgYes && answer != kMsgNo)) return;
  if (answer == kMsgYes) data += "\tYES";
  if (session_.Put("sa:deldoc", data.toStdString()) != "OK") {
    MsgBox("There was an error deleting the selected document!", kMsgStyleError, "Error");
    return;
  }
  RemoveEntry(lstDocuments, chosen);
}

// Taking out the chosen entry would choose a neighbour that nobody chose, for the next Delete
// to take: the list is left with nothing chosen, and the details of a document taken out go
// with it.
void formMain::RemoveEntry(QListWidget* list, QListWidgetItem* entry) {
  const bool chosen = entry->isSelected();
  if (chosen) list->clearSelection();
  if (list->currentItem() == entry) list->setCurrentItem(nullptr);
  delete list->takeItem(list->row(entry));
  if (chosen && list == lstDocuments) ClearDetails();
}

}  // namespace korve
