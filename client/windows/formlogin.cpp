#include "windows/formlogin.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>

#include "common/centerwindow.h"
#include "common/help.h"
#include "common/textlimit.h"
#include "common/twips.h"
#include "windows/gcsmsgbx.h"

namespace korve {
namespace {

constexpr int kLoginHelpContext = 1800;
constexpr int kUserIdBytes = 29, kHostBytes = 255, kPasswordBytes = 1024;
constexpr int kYesNoQuestion = 36, kYes = 6;

void Place(QWidget* widget, int left, int top, int width, int height) {
  widget->setGeometry(Twips(left), Twips(top), Twips(width), Twips(height));
}

QLineEdit* MakeField(QWidget* parent, const char* name, const QString& caption, int top,
                     int width) {
  auto* label = new QLabel(caption, parent);
  Place(label, 120, top + 30, 1080, 255);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  Place(edit, 1260, top, width, 315);
  label->setBuddy(edit);
  return edit;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, int top) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  Place(button, 4020, top, 1215, 375);
  return button;
}

bool OnGuiThread() {
  return QCoreApplication::instance() &&
         QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

formLogin::formLogin(const pw::clientlib::LoginQuestion& question, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  BuildControls();
  Fill(question);
  Changed();
}

void formLogin::BuildControls() {
  setObjectName("formLogin");
  setWindowTitle("Log On to Penwright");
  setFixedSize(Twips(5355), Twips(2460));
  SetHelpContextId(this, kLoginHelpContext);
  lblMessage = new QLabel(this);
  lblMessage->setObjectName("lblMessage");
  lblMessage->setWordWrap(true);
  lblMessage->setTextFormat(Qt::PlainText);
  Place(lblMessage, 120, 90, 3780, 420);
  edtHost = MakeField(this, "edtHost", "Hos&t:", 570, 2640);
  LimitUtf8Length(edtHost, kHostBytes);
  edtPort = MakeField(this, "edtPort", "&Port:", 930, 915);
  edtPort->setValidator(new QIntValidator(1, 65535, edtPort));
  edtUserId = MakeField(this, "edtUserId", "&User-Id:", 1290, 2640);
  LimitUtf8Length(edtUserId, kUserIdBytes);
  edtPassword = MakeField(this, "edtPassword", "Pass&word:", 1650, 2640);
  edtPassword->setEchoMode(QLineEdit::Password);
  LimitUtf8Length(edtPassword, kPasswordBytes);
  chkRemember = new QCheckBox("&Remember me", this);
  chkRemember->setObjectName("chkRemember");
  chkRemember->setToolTip(
      "Keep a revocable token from the host for this profile; "
      "the password itself is never stored.");
  Place(chkRemember, 1260, 2040, 2640, 255);
  btnOK = MakeButton(this, "btnOK", "&OK", 120);
  btnOK->setDefault(true);
  btnCancel = MakeButton(this, "btnCancel", "&Cancel", 540);
  btnHelp = MakeButton(this, "btnHelp", "&Help", 960);
  btnHelp->setAutoDefault(false);
  connect(btnOK, &QPushButton::clicked, this, &formLogin::btnOK_Click);
  connect(btnCancel, &QPushButton::clicked, this, &formLogin::btnCancel_Click);
  connect(btnHelp, &QPushButton::clicked, this, &formLogin::btnHelp_Click);
  for (QLineEdit* edit : {edtHost, edtPort, edtUserId, edtPassword})
    connect(edit, &QLineEdit::textChanged, this, &formLogin::Changed);
}

void formLogin::Fill(const pw::clientlib::LoginQuestion& question) {
  const pw::clientlib::Profile& profile = question.profile;
  lblMessage->setText(
      question.problem.empty()
          ? "Log on to the Penwright host as " +
                QString::fromStdString(profile.user.empty() ? "a user" : profile.user) + "."
          : QString::fromStdString(question.problem));
  edtHost->setText(QString::fromStdString(profile.host));
  edtPort->setText(QString::number(profile.port));
  edtUserId->setText(QString::fromStdString(profile.user));
  (profile.user.empty() ? edtUserId : edtPassword)->setFocus();
}

pw::clientlib::LoginAnswer formLogin::Answer() const {
  pw::clientlib::LoginAnswer answer;
  answer.host = edtHost->text().trimmed().toStdString();
  answer.port = static_cast<std::uint16_t>(edtPort->text().toUInt());
  answer.user = edtUserId->text().trimmed().toStdString();
  answer.password = edtPassword->text().toStdString();
  answer.remember = chkRemember->isChecked();
  return answer;
}

void formLogin::Changed() {
  const bool port_ok = edtPort->hasAcceptableInput();
  btnOK->setEnabled(!edtHost->text().trimmed().isEmpty() && port_ok &&
                    !edtUserId->text().trimmed().isEmpty() && !edtPassword->text().isEmpty());
}

void formLogin::btnOK_Click() {
  accept();
}

void formLogin::btnCancel_Click() {
  reject();
}

void formLogin::btnHelp_Click() {
  ShowHelp(btnHelp, kHelpContext);
}

std::optional<pw::clientlib::LoginAnswer> AskLogin(const pw::clientlib::LoginQuestion& question,
                                                   QWidget* owner) {
  // A window can only be shown on the GUI thread; elsewhere the login counts as cancelled.
  if (!OnGuiThread()) return std::nullopt;
  formLogin login(question, owner);
  CenterWindow(&login, owner && owner->isVisible() ? owner : nullptr);
  if (login.exec() != QDialog::Accepted) return std::nullopt;
  return login.Answer();
}

bool AskTrust(const pw::clientlib::Profile& profile, const std::string& fingerprint) {
  if (!OnGuiThread()) return false;
  const QString host = QString::fromStdString(profile.host) + ":" + QString::number(profile.port);
  const QString text = "The host " + host +
                       " is not known yet. Its certificate has the SHA-256 fingerprint\r\n" +
                       QString::fromStdString(fingerprint) +
                       "\r\nDo you trust this host and want its certificate remembered?";
  return MsgBox(text, kYesNoQuestion, "Unknown Host") == kYes;
}

void InstallLoginPrompts(pw::clientlib::ClientLibrary& library, QWidget* owner) {
  QPointer<QWidget> guarded(owner);
  library.set_login_prompt([guarded](const pw::clientlib::LoginQuestion& question)
                               -> std::optional<pw::clientlib::LoginAnswer> {
    if (!OnGuiThread()) return std::nullopt;
    return AskLogin(question, guarded.data());
  });
  library.set_trust_prompt(&AskTrust);
}

}  // namespace korve
