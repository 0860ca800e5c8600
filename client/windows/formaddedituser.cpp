#include "windows/formaddedituser.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "common/centerwindow.h"
#include "common/exchange.h"
#include "common/help.h"
#include "common/layout.h"
#include "session/catalogue.h"
#include "windows/gcsmsgbx.h"

namespace korve {
namespace {

constexpr int kWidth = 4395, kHeight = 1155;
constexpr int kGroupsHelpContext = 1500;

}  // namespace

formAddEditUser::formAddEditUser(QStringList others, QWidget* owner)
    : QDialog(owner), others_(std::move(others)) {
  BuildControls();
  Text1->setText(DialogExchange());
  Text1->selectAll();
  CenterWindow(this);
}

void formAddEditUser::BuildControls() {
  MakeFixedDialog(this, "formAddEditUser", "Add / Edit a User", kWidth, kHeight);
  SetHelpContextId(this, kGroupsHelpContext);
  ShowHelpOnF1(this);
  QGroupBox* frame = MakeFrame3D(this, "Frame1", "User-Id", {60, 0, 2955, 1095});
  Text1 = MakePanelField(frame, "Text1", {180, 540, 2595, 315});
  MakeLabel(frame, "Label1", "Enter a User-Id:", {180, 300, 2595, 195});
  FitCaptions(this);
  btnOk = MakeButton(this, "btnOk", "&OK", {3120, 60, 1215, 375});
  btnOk->setDefault(true);
  btnCancel = MakeButton(this, "btnCancel", "&Cancel", {3120, 480, 1215, 375});
  SetCancelButton(this, btnCancel);
  setTabOrder(Text1, btnOk);
  setTabOrder(btnOk, btnCancel);
  Text1->setFocus();
  connect(btnOk, &QPushButton::clicked, this, &formAddEditUser::btnOk_Click);
  connect(btnCancel, &QPushButton::clicked, this, &formAddEditUser::reject);
}

// The member list holds no blank member and no user twice: the host would never match the
// one, and the other says nothing the first does not. A "|", TAB or line break would split
// the id, or the group data text it travels in.
void formAddEditUser::btnOk_Click() {
  const QString id = Text1->text();
  if (id.trimmed().isEmpty()) {
    Refuse("The User-Id must not be left blank!");
    return;
  }
  if (!FitsGroupField(id)) {
    Refuse("The User-Id must not contain a \"|\", a TAB or a line break!");
    return;
  }
  if (std::any_of(others_.begin(), others_.end(),
                  [&](const QString& other) { return SameUserId(other, id); })) {
    Refuse(id + " is already a member of this group!");
    return;
  }
  DialogExchange() = id;
  accept();
}

void formAddEditUser::Refuse(const QString& message) {
  MsgBox(message, kMsgStyleError, "Error");
  Text1->setFocus();
  Text1->selectAll();
}

}  // namespace korve
