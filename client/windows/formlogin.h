// formLogin: the log-on window, asked by the client library when a connection needs a
// password (no stored token, or the host refused it). "Remember me" asks the host for a
// token that the library keeps for the profile; the password itself is never kept.
#pragma once

#include <QDialog>
#include <optional>
#include <string>

#include "penwright/clientlib/library.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace korve {

class formLogin : public QDialog {
  Q_OBJECT

 public:
  formLogin(const pw::clientlib::LoginQuestion& question, QWidget* parent = nullptr);
  pw::clientlib::LoginAnswer Answer() const;

 private slots:
  void btnOK_Click();
  void btnCancel_Click();
  void btnHelp_Click();
  void Changed();

 private:
  void BuildControls();
  void Fill(const pw::clientlib::LoginQuestion& question);

  QLabel* lblMessage = nullptr;
  QLineEdit* edtHost = nullptr;
  QLineEdit* edtPort = nullptr;
  QLineEdit* edtUserId = nullptr;
  QLineEdit* edtPassword = nullptr;
  QCheckBox* chkRemember = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnHelp = nullptr;
};

// The library's login prompt: formLogin, shown modally over `owner`; nothing when cancelled.
std::optional<pw::clientlib::LoginAnswer> AskLogin(const pw::clientlib::LoginQuestion& question,
                                                   QWidget* owner);
// The library's trust prompt: the host's certificate fingerprint in a message box; Yes trusts.
bool AskTrust(const pw::clientlib::Profile& profile, const std::string& fingerprint);
// Makes the two the library's prompts.
void InstallLoginPrompts(pw::clientlib::ClientLibrary& library, QWidget* owner);

}  // namespace korve
