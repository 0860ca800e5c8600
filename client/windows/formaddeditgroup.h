// formAddEditGroup: edits one group record, its group id, title and member list. The group
// data text comes in the dialog exchange text (empty for a new group) and goes back there
// after OK; Cancel, Esc or closing the window leaves it empty. The caller sends the request.
#pragma once

#include <QDialog>
#include <QStringList>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace korve {

class formAddEditGroup : public QDialog {
  Q_OBJECT

 public:
  explicit formAddEditGroup(QWidget* owner);

 public slots:
  // Cancel, Esc and the window menu's Close: nothing saved.
  void reject() override;

 private slots:
  void btnOk_Click();
  void btnAdd_Click();
  void btnEdit_Click();
  void btnDelete_Click();
  void btnHelp_Click();

 private:
  void BuildControls();
  void Fill(const QString& received);
  bool CheckFields();
  QListWidgetItem* SelectedMember() const;
  // The members but `except`.
  QStringList Members(const QListWidgetItem* except = nullptr) const;

  QLineEdit* edtGroupId = nullptr;
  QLineEdit* edtGroupTitle = nullptr;
  QListWidget* lstUsers = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnEdit = nullptr;
  QPushButton* btnDelete = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnHelp = nullptr;
};

}  // namespace korve
