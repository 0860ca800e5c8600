// formAddEditDocument: where an administrator enters a new document entry of the catalogue or
// changes one. It only collects and checks the values: the document data text comes in the
// dialog exchange text (the group id alone for a new entry, the document's details for an
// existing one) and goes back there after Save, as the data block of "sa:adddoc" and
// "sa:upddoc"; Cancel, Esc or closing the window leaves it empty. The caller sends the request.
#pragma once

#include <QDialog>
#include <QString>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace korve {

class formAddEditDocument : public QDialog {
  Q_OBJECT

 public:
  // Centred on the screen; `owner` keeps it above the main window.
  explicit formAddEditDocument(QWidget* owner = nullptr);

 public slots:
  // Cancel, Esc and the window menu's Close: nothing saved.
  void reject() override;

 private slots:
  void btnSave_Click();
  void btnHelp_Click();
  void Field_Change();

 private:
  void BuildControls();
  void Fill(const QString& received);
  // False after refusing, with a message and the focus on it, the first field that the data
  // block could not carry as it stands.
  bool CheckFields();

  QString group_id_;
  // Set while the window fills its fields itself, so that only a person's change counts. It is
  // never set: filling in an existing entry counts as a change, and Save is ready at once.
  bool loading_ = false;

  QGroupBox* Frame1 = nullptr;
  QLineEdit* edtId = nullptr;
  QLineEdit* edtTitle = nullptr;
  QLineEdit* edtDescription = nullptr;
  QLineEdit* edtKeywords = nullptr;
  QLineEdit* edtFileName = nullptr;
  QLabel* Panel3D6 = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnHelp = nullptr;
};

}  // namespace korve
