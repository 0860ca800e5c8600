// formAddEditUser: asks for one user id, a member of a group, for the group window. The id to
// change comes in the dialog exchange text (empty for a new member); OK puts the box's text
// there, Cancel leaves the exchange text as it was.
#pragma once

#include <QDialog>
#include <QStringList>

class QLineEdit;
class QPushButton;

namespace korve {

class formAddEditUser : public QDialog {
  Q_OBJECT

 public:
  // `others`: the group's other members, which the id must not repeat.
  formAddEditUser(QStringList others, QWidget* owner);

 private slots:
  void btnOk_Click();

 private:
  void BuildControls();
  void Refuse(const QString& message);

  QStringList others_;
  QLineEdit* Text1 = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
};

}  // namespace korve
