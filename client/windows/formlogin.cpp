/*
 * Asks for host, port, user and password, and words the question about an unknown host's
 * certificate. The constructor builds the controls, fills them from the question and any earlier
 * answer, and then lets Changed decide whether OK can be pressed. Changed runs again on every
 * edit, so OK is enabled only while the boxes hold a complete answer. Answer reads the boxes when
 * it is called and keeps no copy. The certificate question is plain text, broken into lines by
 * WithFingerprintLines.
 */
#include "windows/formlogin.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>

#include "common/centerwindow.h"
#include "common/help.h"
#include "common/textlimit.h"
#include "common/twips.h"
#include "windows/gcsmsgbx.h"

namespace korve {
namespace {

constexpr int kLoginHelpContext = 1800;
// These count UTF-8 bytes, not characters: fourteen "ü" take 28 bytes, and a fifteenth would
// exceed the 29 of a user id.
constexpr int kUserIdBytes = 29, kHostBytes = 255, kPasswordBytes = 1024;
constexpr int kFingerprintLine = 16 * 3;  // characters of 16 bytes and their separators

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
  // The buddy makes the caption's "&" key move the focus to the box.
  label->setBuddy(edit);
  return edit;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, int top) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  Place(button, 4020, top, 1215, 375);
  return button;
}

}  // namespace

formLogin::formLogin(const pw::clientlib::LoginQuestion& question, QWidget* parent,
                     const std::optional<pw::clientlib::LoginAnswer>& typed)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  BuildControls();
  Fill(question, typed);
  // Setting a box to the text it already has sends no signal, so the state of OK is worked out
  // once here in any case.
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
  // No tab order is set, so it follows the order in which the controls are created here.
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
  // Otherwise Help would become the default button while it has the focus, and Enter would no
  // longer press OK.
  btnHelp->setAutoDefault(false);
  connect(btnOK, &QPushButton::clicked, this, &formLogin::btnOK_Click);
  connect(btnCancel, &QPushButton::clicked, this, &formLogin::btnCancel_Click);
  connect(btnHelp, &QPushButton::clicked, this, &formLogin::btnHelp_Click);
  // Connected after btnOK exists, because Changed uses it and Fill's setText calls already trigger
  // it.
  for (QLineEdit* edit : {edtHost, edtPort, edtUserId, edtPassword})
    connect(edit, &QLineEdit::textChanged, this, &formLogin::Changed);
}

void formLogin::Fill(const pw::clientlib::LoginQuestion& question,
                     const std::optional<pw::clientlib::LoginAnswer>& typed) {
  const pw::clientlib::Profile& profile = question.profile;
  const QString problem = QString::fromStdString(question.problem);
  lblMessage->setText(
      problem.isEmpty()
          ? "Log on to the Penwright host as " +
                QString::fromStdString(profile.user.empty() ? "a user" : profile.user) + "."
          : problem);
  lblMessage->setToolTip(problem);
  // The question names the place and the user of the last attempt: what was typed.
  edtHost->setText(QString::fromStdString(profile.host));
  edtPort->setText(QString::number(profile.port));
  edtUserId->setText(QString::fromStdString(profile.user));
  if (typed) {
    chkRemember->setChecked(typed->remember);
    // A password the host refused is typed afresh; one that never reached it is kept.
    if (!question.refused) edtPassword->setText(QString::fromStdString(typed->password));
  }
  // The focus goes to the first thing likely to be needed: the user id if none is known, otherwise
  // the password.
  QLineEdit* first = profile.user.empty() ? edtUserId : edtPassword;
  // After an unreachable host, the place is what needs mending.
  if (!problem.isEmpty() && !question.refused) first = edtHost;
  first->setFocus();
  first->selectAll();
}

pw::clientlib::LoginAnswer formLogin::Answer() const {
  pw::clientlib::LoginAnswer answer;
  answer.host = edtHost->text().trimmed().toStdString();
  // While OK is enabled the validator has accepted 1 to 65535, which fits 16 bits. An empty box
  // would give 0.
  answer.port = static_cast<std::uint16_t>(edtPort->text().toUInt());
  answer.user = edtUserId->text().trimmed().toStdString();
  // Not trimmed, unlike host and user, since blanks may belong to a password.
  answer.password = edtPassword->text().toStdString();
  answer.remember = chkRemember->isChecked();
  return answer;
}

// Host and user are tested trimmed, just as Answer returns them, so blanks alone do not count. A
// port of 0 from the profile is shown but fails the validator and keeps OK disabled.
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

QString TrustQuestion(const pw::clientlib::Profile& profile, const std::string& fingerprint) {
  const QString host = QString::fromStdString(profile.host) + ":" + QString::number(profile.port);
  // The fingerprint is put inline and then moved to lines of its own; the line break after it is
  // absorbed there, so no empty line appears.
  return WithFingerprintLines("The host " + host +
                              " is not known yet. Its certificate has the SHA-256 fingerprint " +
                              QString::fromStdString(fingerprint) +
                              "\r\nCompare it with the host's own certificate. Do you trust this "
                              "host and want its certificate remembered?");
}

// Copies the text piece by piece: what stands before a fingerprint, its bytes in two lines, then
// what follows. `from` marks the first character not yet copied. A text without a fingerprint
// keeps its wording, less one "\r\n" at its end.
QString WithFingerprintLines(const QString& text) {
  // Thirty-one pairs with a colon and one without: the 32 bytes of a SHA-256 value.
  static const QRegularExpression fingerprint("(?:[0-9A-Fa-f]{2}:){31}[0-9A-Fa-f]{2}");
  QString out;
  qsizetype from = 0;
  for (auto it = fingerprint.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    QString before = text.mid(from, match.capturedStart() - from);
    while (before.endsWith(' ')) before.chop(1);
    out += before;
    // No break is added at the very start or right after another fingerprint, whose lines already
    // end in one.
    if (!out.isEmpty() && !out.endsWith('\n')) out += "\r\n";
    // The 95 characters are cut at 0 and 48, and each piece takes 47, which drops the colon
    // between the two lines.
    const QString bytes = match.captured();
    // 16 bytes are 47 characters: a line of their own in any message box.
    for (qsizetype at = 0; at < bytes.size(); at += kFingerprintLine)
      out += bytes.mid(at, kFingerprintLine - 1) + "\r\n";
    // Blanks, commas and full stops after the fingerprint are dropped, then at most one line
    // break, since the last line of bytes has already ended with its own.
    from = match.capturedEnd();
    // What followed the fingerprint on its line starts a line of its own.
    while (from < text.size() && QStringView(u" ,.").contains(text[from])) ++from;
    if (text.mid(from, 2) == "\r\n")
      from += 2;
    else if (from < text.size() && text[from] == '\n')
      ++from;
  }
  out += text.mid(from);
  // A text that ends in a fingerprint would otherwise close with an empty line.
  if (out.endsWith("\r\n")) out.chop(2);
  return out;
}

}  // namespace korve
