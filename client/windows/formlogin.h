// The log-on of the program: the log-on window (formLogin), asked by the client library when a
// connection needs a password (no stored token, the host refused it, or the host could not be
// reached), the question whether to trust a host met for the first time, and the small window
// (formConnecting) shown while a connect or log-on is under way. "Remember me" asks the host
// for a token that the library keeps for the profile; the password itself is never kept.
#pragma once

#include <QDialog>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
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
  // `typed`: what the person typed at the last question of this log-on, shown again (the
  // password too, unless the host refused it).
  formLogin(const pw::clientlib::LoginQuestion& question, QWidget* parent = nullptr,
            const std::optional<pw::clientlib::LoginAnswer>& typed = std::nullopt);
  pw::clientlib::LoginAnswer Answer() const;

 private slots:
  void btnOK_Click();
  void btnCancel_Click();
  void btnHelp_Click();
  void Changed();

 private:
  void BuildControls();
  void Fill(const pw::clientlib::LoginQuestion& question,
            const std::optional<pw::clientlib::LoginAnswer>& typed);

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

// The window shown while a connect runs: where to, and Cancel.
class formConnecting : public QDialog {
  Q_OBJECT

 public:
  explicit formConnecting(QWidget* parent = nullptr);
  void SetPlace(const QString& host_and_port);
  // The person asked to stop: the connect is being ended.
  void ShowCancelling();

 signals:
  void CancelAsked();

 protected:
  // Escape and the window's close button cancel, as the Cancel button does.
  void reject() override;

 private:
  QLabel* lblConnecting = nullptr;
  QPushButton* btnCancel = nullptr;
};

// The library's prompts for the program, and connects run off the window thread: the window
// thread goes on painting and answering the person while the library connects, and the prompts
// the library asks meanwhile are shown on the window thread.
class LogOn : public QObject {
  Q_OBJECT

 public:
  // Makes this the library's login prompt, trust prompt and connect observer.
  LogOn(pw::clientlib::ClientLibrary& library, QWidget* owner);
  ~LogOn() override;

  // Runs `work` (a library call that may connect: regapp, connect) on a thread of its own and
  // returns its result once it has ended; formConnecting is shown while a connect under way
  // takes more than a moment.
  int Run(const std::function<int()>& work);
  // The person ended the last Run's log-on (Cancel in any of its windows), whatever had failed
  // before: nothing to report.
  bool CancelledByPerson() const { return cancelled_by_person_; }

 private:
  std::optional<pw::clientlib::LoginAnswer> AskLogin(const pw::clientlib::LoginQuestion& question);
  bool AskTrust(const pw::clientlib::Profile& profile, const std::string& fingerprint);
  void ConnectingTo(const QString& place);
  void ShowConnecting();
  void HideConnecting();
  void Cancel();

  pw::clientlib::ClientLibrary& library_;
  QWidget* owner_;
  formConnecting* connecting_ = nullptr;
  bool running_ = false;
  bool prompting_ = false;
  bool cancelled_by_person_ = false;
  std::optional<pw::clientlib::LoginAnswer> typed_;
};

// The trust question's text: the host and its certificate's fingerprint, in whole bytes.
QString TrustQuestion(const pw::clientlib::Profile& profile, const std::string& fingerprint);
// `text` with every SHA-256 fingerprint ("AB:CD:...") in it set on lines of its own, 16 bytes
// to a line, so that a message box never breaks one inside a byte.
QString WithFingerprintLines(const QString& text);

}  // namespace korve
