/*
 * Edits one group: its id, its title and its list of members. The dialog exchange text carries
 * everything in and out: the constructor reads the group from it, OK writes the edited group back,
 * and reject leaves it empty. The same text also carries a single user id to and from
 * formAddEditUser, so it does not hold the group while this window is open. Until OK, the boxes
 * and the list widget are the only place where the changes live.
 */
#include "windows/formaddeditgroup.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "common/centerwindow.h"
#include "common/exchange.h"
#include "common/help.h"
#include "common/layout.h"
#include "common/textlimit.h"
#include "session/catalogue.h"
#include "windows/formaddedituser.h"
#include "windows/gcsmsgbx.h"

namespace korve {
namespace {

constexpr int kWidth = 6045, kHeight = 4200;
constexpr int kGroupsHelpContext = 1500;
// What each box takes, in bytes of UTF-8.
constexpr int kIdBytes = 8, kTitleBytes = 29;

// Ends a sentence that CheckFields begins with the name of the field or list.
const QString kBadCharacters = "must not contain a \"|\", a TAB or a line break!";

}  // namespace

// Fill has to read the exchange text here, before a button can open the user window and overwrite
// it.
formAddEditGroup::formAddEditGroup(QWidget* owner) : QDialog(owner) {
  BuildControls();
  Fill(DialogExchange());
  CenterWindow(this);
}

void formAddEditGroup::BuildControls() {
  MakeFixedDialog(this, "formAddEditGroup", "Add / Edit a Group", kWidth, kHeight);
  SetHelpContextId(this, kGroupsHelpContext);
  ShowHelpOnF1(this);
  const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
  QGroupBox* group = MakeFrame3D(this, "Frame1", "Group Information:", {60, 0, 4575, 1095});
  edtGroupId = MakePanelField(group, "edtGroupId", {1260, 300, 1515, 315});
  MakeLabel(group, "Label1", "Group-Id:", {120, 360, 1035, 195}, nullptr, right);
  edtGroupTitle = MakePanelField(group, "edtGroupTitle", {1260, 660, 3195, 315});
  MakeLabel(group, "Label2", "Title:", {120, 720, 1035, 195}, nullptr, right);
  LimitUtf8Length(edtGroupId, kIdBytes);
  LimitUtf8Length(edtGroupTitle, kTitleBytes);
  FitCaptions(this);

  QGroupBox* members = MakeFrame3D(this, "Frame2", "Group Members:", {60, 1155, 4575, 2955});
  lstUsers = MakeList(members, "lstUsers", {120, 300, 3015, 2535}, ListOrder::as_added);
  MarkNothingUntilChosen(lstUsers);
  btnAdd = MakeButton(members, "btnAdd", "&Add", {3240, 300, 1215, 375});
  btnEdit = MakeButton(members, "btnEdit", "&Edit", {3240, 720, 1215, 375});
  btnDelete = MakeButton(members, "btnDelete", "&Delete", {3240, 1140, 1215, 375});

  btnOk = MakeButton(this, "btnOk", "&OK", {4740, 60, 1215, 375});
  // Enter in a text box presses OK, so btnOk_Click must cope with a half-filled window.
  btnOk->setDefault(true);
  btnCancel = MakeButton(this, "btnCancel", "&Cancel", {4740, 480, 1215, 375});
  btnHelp = MakeButton(this, "btnHelp", "&Help", {4740, 900, 1215, 375});
  SetHelpContextId(btnHelp, kGroupsHelpContext);
  SetCancelButton(this, btnCancel);
  setTabOrder(edtGroupId, edtGroupTitle);
  setTabOrder(edtGroupTitle, lstUsers);
  setTabOrder(lstUsers, btnAdd);
  setTabOrder(btnAdd, btnEdit);
  setTabOrder(btnEdit, btnDelete);
  setTabOrder(btnDelete, btnOk);
  setTabOrder(btnOk, btnCancel);
  setTabOrder(btnCancel, btnHelp);

  connect(btnOk, &QPushButton::clicked, this, &formAddEditGroup::btnOk_Click);
  // Cancel takes the same way out as Esc, through the override that empties the exchange text.
  connect(btnCancel, &QPushButton::clicked, this, &formAddEditGroup::reject);
  connect(btnAdd, &QPushButton::clicked, this, &formAddEditGroup::btnAdd_Click);
  connect(btnEdit, &QPushButton::clicked, this, &formAddEditGroup::btnEdit_Click);
  connect(btnDelete, &QPushButton::clicked, this, &formAddEditGroup::btnDelete_Click);
  connect(btnHelp, &QPushButton::clicked, this, &formAddEditGroup::btnHelp_Click);
}

// The member list is read as this client writes it, each id followed by a TAB, and also
// without the TAB after the last id, as the host reads it too.
void formAddEditGroup::Fill(const QString& received) {
  const GroupData group = GroupData::Parse(received);
  edtGroupId->setText(group.group_id);
  edtGroupTitle->setText(group.title);
  lstUsers->addItems(group.members);
  // The group id is the group's key: an existing group keeps it.
  const bool existing = !group.group_id.isEmpty();
  // A disabled box cannot take the focus, which is why an existing group starts in the title.
  edtGroupId->setEnabled(!existing);
  (existing ? edtGroupTitle : edtGroupId)->setFocus();
}

void formAddEditGroup::btnOk_Click() {
  const QString id = edtGroupId->text();
  // Trimmed only for this test, so that an id of nothing but blanks gets the message about a blank
  // id and not the one about spaces.
  if (id.trimmed().isEmpty()) {
    MsgBox("The Group-Id must not be left blank!", kMsgStyleError, "Error");
    edtGroupId->setFocus();
    return;
  }
  if (id.contains(u' ')) {
    MsgBox("The Group-Id must not contain spaces", kMsgStyleError, "Error");
    edtGroupId->setFocus();
    return;
  }
  // The tests above let an id such as "a|b" through; this one stops it, along with bad titles and
  // members.
  if (!CheckFields()) return;
  // Written only after every check has passed and before accept, so the caller finds the complete
  // group when exec returns. The members go out in the order of the list.
  DialogExchange() = GroupData{id, edtGroupTitle->text(), Members()}.Compose();
  accept();
}

// A "|" would start the next field of the group data text and a TAB the next member; a line
// break does not belong in a one-line field. A member that holds one (from a list not written
// by this client) is chosen, so that it can be edited or deleted.
bool formAddEditGroup::CheckFields() {
  for (QLineEdit* field : {edtGroupId, edtGroupTitle}) {
    if (FitsGroupField(field->text())) continue;
    const QString name = field == edtGroupId ? "Group-Id" : "Title";
    MsgBox("The " + name + " " + kBadCharacters, kMsgStyleError, "Error");
    field->setFocus();
    return false;
  }
  for (int row = 0; row < lstUsers->count(); ++row) {
    if (FitsGroupField(lstUsers->item(row)->text())) continue;
    lstUsers->setCurrentRow(row);
    MsgBox("A User-Id in the list " + kBadCharacters, kMsgStyleError, "Error");
    lstUsers->setFocus();
    return false;
  }
  return true;
}

// Clearing matters even if nothing was changed: the text may still hold the received group or the
// last user id from the member window, and the caller would find that after a cancel.
void formAddEditGroup::reject() {
  DialogExchange().clear();
  QDialog::reject();
}

// The exchange text is emptied first so that the user window starts without an id and no leftover
// can be taken for a new member. Text that is still empty afterwards adds no row. The new member
// reaches the caller only through OK.
void formAddEditGroup::btnAdd_Click() {
  DialogExchange().clear();
  {
    formAddEditUser user(Members(), this);
    user.exec();
  }
  if (!DialogExchange().isEmpty()) lstUsers->addItem(DialogExchange());
}

void formAddEditGroup::btnEdit_Click() {
  QListWidgetItem* member = SelectedMember();
  if (!member) {
    MsgBox("Please select a user to edit!", kMsgStyleError, "Error");
    return;
  }
  DialogExchange() = member->text();
  {
    // The edited member is left out of the ids handed over, so the window receives just the other
    // members and its own id is not among them.
    formAddEditUser user(Members(member), this);
    user.exec();
  }
  member->setText(DialogExchange());
}

void formAddEditGroup::btnDelete_Click() {
  QListWidgetItem* member = SelectedMember();
  if (!member) {
    MsgBox("Please select a user to delete!", kMsgStyleError, "Error");
    return;
  }
  // Deleting a QListWidgetItem also takes it out of its list, so no empty row stays behind. The
  // removal is confined to this window until OK composes the group from the remaining rows.
  if (MsgBox("Would you like to delete " + member->text() + "?", kMsgStyleYesNoQuestion,
             "Delete User") == kMsgYes)
    delete member;
}

void formAddEditGroup::btnHelp_Click() {
  ShowHelp(btnHelp, kHelpContext);
}

// A list can have a current item that is not selected, for example one that merely holds the
// keyboard position. Both are required, so Edit and Delete do not act on a row that the person has
// not chosen; null means none is.
QListWidgetItem* formAddEditGroup::SelectedMember() const {
  QListWidgetItem* current = lstUsers->currentItem();
  return current && current->isSelected() ? current : nullptr;
}

// Leaves out one row by its item, not by its text: with "ann", "bob", "ann" and the first row as
// `except`, the result is "bob", "ann". A null `except` gives the full list, since no row's item
// is null.
QStringList formAddEditGroup::Members(const QListWidgetItem* except) const {
  QStringList members;
  for (int row = 0; row < lstUsers->count(); ++row)
    if (lstUsers->item(row) != except) members << lstUsers->item(row)->text();
  return members;
}

}  // namespace korve
