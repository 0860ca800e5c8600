#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;

namespace korve {

// The line break within a message's text.
inline const QString kCrLf = "\r\n";

// Parts of a message style (the values of the Windows message box).
inline constexpr int kMsgButtonsMask = 15;
inline constexpr int kMsgIconMask = 112;
inline constexpr int kMsgDefaultMask = 768;

// A style is one of each part added together.
inline constexpr int kMsgButtonsOk = 0;
inline constexpr int kMsgButtonsOkCancel = 1;
inline constexpr int kMsgButtonsAbortRetryIgnore = 2;
inline constexpr int kMsgButtonsYesNoCancel = 3;
inline constexpr int kMsgButtonsYesNo = 4;
inline constexpr int kMsgButtonsRetryCancel = 5;
inline constexpr int kMsgIconNone = 0;
inline constexpr int kMsgIconStop = 16;
inline constexpr int kMsgIconQuestion = 32;
inline constexpr int kMsgIconExclamation = 48;
inline constexpr int kMsgIconInformation = 64;
inline constexpr int kMsgDefaultFirst = 0;
inline constexpr int kMsgDefaultSecond = 256;
inline constexpr int kMsgDefaultThird = 512;

// The styles of the client's messages.
inline constexpr int kMsgStyleError = kMsgButtonsOk + kMsgIconStop;
inline constexpr int kMsgStyleWarning = kMsgButtonsOk + kMsgIconExclamation;
inline constexpr int kMsgStyleNotice = kMsgButtonsOk + kMsgIconInformation;
inline constexpr int kMsgStyleYesNoQuestion = kMsgButtonsYesNo + kMsgIconQuestion;
inline constexpr int kMsgStyleYesNoWarning = kMsgButtonsYesNo + kMsgIconExclamation;
inline constexpr int kMsgStyleYesNoCancelWarning = kMsgButtonsYesNoCancel + kMsgIconExclamation;
inline constexpr int kMsgStyleYesNoCancelNotice = kMsgButtonsYesNoCancel + kMsgIconInformation;
static_assert(kMsgStyleError == 16 && kMsgStyleWarning == 48 && kMsgStyleNotice == 64);
static_assert(kMsgStyleYesNoQuestion == 36 && kMsgStyleYesNoWarning == 52);
static_assert(kMsgStyleYesNoCancelWarning == 51 && kMsgStyleYesNoCancelNotice == 67);

// Message results: the button that was pressed.
enum MsgResult : int {
  kMsgOk = 1,
  kMsgCancel = 2,
  kMsgAbort = 3,
  kMsgRetry = 4,
  kMsgIgnore = 5,
  kMsgYes = 6,
  kMsgNo = 7,
};

// Shows `text` in a fresh modal message box centred on the screen, with `title` as its caption
// (the program's title when empty), and returns the button pressed; 2 when the box was closed
// without one.
int MsgBox(const QString& text, int style, const QString& title);

// The message box's text area: it draws the lines that the box measured, in the same font, so
// that what was measured is what is seen. Its text is the lines joined with CR LF.
class MsgText : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString text READ text)

 public:
  explicit MsgText(QWidget* parent);

  void SetLines(const QStringList& lines);
  QString text() const { return lines_.join(QStringLiteral("\r\n")); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QStringList lines_;
};

// The message box window. MsgBox makes one for every message, so several may be open at once.
class gcsmsgbx : public QDialog {
  Q_OBJECT

 public:
  gcsmsgbx(const QString& text, int style, const QString& title);

  // Plays the icon's sound, shows the box modally and returns the stored result.
  int Run();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void MakeButtons(int style);
  void MakeIcons(int style);
  void SetText(const QString& text);
  void Arrange();
  int PlaceTextAndIcon();  // returns the lower edge of the two
  int BoxWidth() const;
  void PlaceButtons(int width, int top);
  void Press(int result);
  bool PressAccessLetter(const QString& typed);

  QList<QPushButton*> row_;  // the buttons shown, left to right
  QPushButton* cancel_ = nullptr;
  QLabel* icon_ = nullptr;
  int sound_ = -1;  // the beep type, -1 for a box without an icon
  MsgText* text_ = nullptr;
  int result_ = kMsgCancel;
};

}  // namespace korve
