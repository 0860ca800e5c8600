// formConfig: the configuration window, opened from the main window. It edits the settings
// record the host keeps for the user (the default editor and whether to ask before using it)
// and saves it on the host when the person presses OK; Cancel keeps the settings as they were.
#pragma once

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace korve {

class Session;

class formConfig : public QDialog {
  Q_OBJECT

 public:
  // Centred over `owner` (the main window).
  formConfig(Session& session, QWidget* owner);

 private slots:
  void btnOK_Click();
  void btnHelp_Click();

 private:
  void BuildControls();

  Session& session_;
  QGroupBox* Frame3D1 = nullptr;
  QLineEdit* edtDefaultEditor = nullptr;
  QCheckBox* btnWarnDefault = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnHelp = nullptr;
};

}  // namespace korve
