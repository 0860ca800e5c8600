// formMain's groups: Add, Edit (also a double click on the group list) and Delete, with the
// documents of a deleted group.
#include <QApplication>
#include <QEventLoop>
#include <QListWidget>

#include "common/exchange.h"
#include "common/listentry.h"
#include "common/text.h"
#include "session/catalogue.h"
#include "windows/formaddeditgroup.h"
#include "windows/formmain.h"
#include "windows/gcsmsgbx.h"

namespace korve {
namespace {

const QString kDeleteFilesQuestion =
    "Would you like to remove the files that these document entries reference?" + kCrLf + kCrLf +
    "NOTE: This action is not reversable!";

// The group window, opened with `received`; its result, empty when cancelled.
QString EnterGroup(const QString& received, QWidget* owner) {
  return ExchangeWith<formAddEditGroup>(received, owner);
}

// The group list entry of a group data text: its title "|" its group id.
QString GroupEntry(const QString& group_data) {
  const GroupData group = GroupData::Parse(group_data);
  return group.title + "|" + group.group_id;
}

}  // namespace

void formMain::btnAddGroup_Click() {
  const QString entered = EnterGroup(QString(), this);
  if (ended_ || entered.isEmpty()) return;
  if (session_.Put("sa:addgroup", entered.toStdString()) != "OK") {
    MsgBox("There was an error adding that group!", kMsgStyleError, "Error");
    return;
  }
  AddGroupEntry(GroupEntry(entered));
}

void formMain::btnEditGroup_Click() {
  QListWidgetItem* chosen = SelectedGroup();
  if (!chosen) return;
  const QString group = QString::fromStdString(
      session_.Query(("sa:getgrp " + Item(EntryText(chosen), 1)).toStdString()));
  // A group that is gone (or a failed read) has nothing to edit.
  if (group.isEmpty()) return;
  const QString entered = EnterGroup(group, this);
  if (ended_ || entered.isEmpty()) return;
  if (session_.Put("sa:updgroup", entered.toStdString()) != "OK") {
    MsgBox("There was an error updating the group!", kMsgStyleError, "Error");
    return;
  }
  RemoveEntry(lstGroups, chosen);
  AddGroupEntry(GroupEntry(entered));
}

// Only an administrator maintains groups: the others have no Edit button to stand for.
void formMain::lstGroups_DblClick() {
  if (session_.IsAdministrator()) btnEditGroup_Click();
}

void formMain::btnDeleteGroup_Click() {
  QListWidgetItem* chosen = SelectedGroup();
  if (!chosen) {
    MsgBox("You must select a group to delete!", kMsgStyleError, "Error");
    return;
  }
  const QString group_id = Item(EntryText(chosen), 1);
  const int answer = MsgBox(kDeleteFilesQuestion, kMsgStyleYesNoCancelWarning, "Delete File");
  if (ended_ || (answer != kMsgYes && answer != kMsgNo)) return;
  // The documents deleted are those listed: all of the group's only once its listing is over.
  if (!WaitForDocumentListing()) return;
  if (!DeleteListedDocuments(answer == kMsgYes ? "YES" : "NO")) return;
  if (session_.Put("sa:delgrp", group_id.toStdString()) != "OK") {
    MsgBox("There was an error deleting the selected group!", kMsgStyleError, "Error");
    return;
  }
  RemoveEntry(lstGroups, chosen);
}

// Deletes the listed documents from the first on; at the first the host refuses, says so and
// stops, with that one and those after it still listed.
bool formMain::DeleteListedDocuments(const QString& file_flag) {
  for (int left = lstDocuments->count(); left > 0; --left) {
    QListWidgetItem* first = lstDocuments->item(0);
    const DocumentListEntry entry = DocumentListEntry::Parse(EntryText(first));
    const QString data = entry.group_id + "\t" + entry.document_id + "\t" + file_flag;
    if (session_.Put("sa:deldoc", data.toStdString()) != "OK") {
      MsgBox("There was an error one of the items in the group!", kMsgStyleError, "Error");
      return false;
    }
    RemoveEntry(lstDocuments, first);
  }
  return true;
}

// Waits, with the window closed to the person's input, until the listing of the chosen
// group's documents has ended; false when the program ended meanwhile.
bool formMain::WaitForDocumentListing() {
  if (ended_) return false;
  if (document_listing_ == kNoRequest) return true;
  QEventLoop wait;
  connect(this, &formMain::DocumentListingEnded, &wait, &QEventLoop::quit);
  connect(this, &formMain::ProgramEnded, &wait, &QEventLoop::quit);
  setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  wait.exec();
  QApplication::restoreOverrideCursor();
  setEnabled(true);
  return !ended_;
}

}  // namespace korve
