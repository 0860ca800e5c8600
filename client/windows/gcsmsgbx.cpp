#include "windows/gcsmsgbx.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "common/twips.h"
#include "windows/beep.h"

namespace korve {
namespace {

constexpr int kIconPixels = 32;
constexpr int kIconTwips = kIconPixels * kTwipsPerPixel;
constexpr int kMargin = 240;      // twips around the text, and the icon's distance from the edge
constexpr int kIconMargin = 360;  // twips between the icon and the text, and right of the text
constexpr int kWrapWidth = 6900;  // twips
constexpr int kButtonWidth = 900;
constexpr int kButtonHeight = 420;
constexpr int kButtonGap = 120;  // twips above and below the row of buttons
constexpr qsizetype kBlanklessLength = 255;
constexpr qsizetype kMaxLength = 1024;
constexpr QChar kBlank = u' ';
// The caption of a box without a title of its own.
constexpr const char* kProgramTitle = "Penwright";

enum Button { kOk, kCancel, kAbort, kRetry, kIgnore, kYes, kNo, kButtonCount };

struct ButtonKind {
  const char* name;
  const char* caption;
  int result;
};

constexpr std::array<ButtonKind, kButtonCount> kButtons = {{
    {"okbut", "OK", kMsgOk},
    {"cancbut", "Cancel", kMsgCancel},
    {"abortbut", "&Abort", kMsgAbort},
    {"retrybut", "&Retry", kMsgRetry},
    {"ignorebut", "&Ignore", kMsgIgnore},
    {"yesbut", "&Yes", kMsgYes},
    {"nobut", "&No", kMsgNo},
}};

struct IconKind {
  int style;
  QStyle::StandardPixmap pixmap;
  int sound;  // the information icon plays the default sound
};

constexpr std::array<IconKind, 4> kIcons = {{
    {16, QStyle::SP_MessageBoxCritical, 16},
    {32, QStyle::SP_MessageBoxQuestion, 32},
    {48, QStyle::SP_MessageBoxWarning, 48},
    {64, QStyle::SP_MessageBoxInformation, 0},
}};

// A buttons part that the box does not know shows OK alone, so the box can always be answered.
std::vector<Button> RowOf(int style) {
  switch (style & kMsgButtonsMask) {
    case 1:
      return {kOk, kCancel};
    case 2:
      return {kAbort, kRetry, kIgnore};
    case 3:
      return {kYes, kNo, kCancel};
    case 4:
      return {kYes, kNo};
    case 5:
      return {kRetry, kCancel};
    default:
      return {kOk};
  }
}

// A fixed dialog: no sizing, no minimising; only a box that can be cancelled offers Close.
Qt::WindowFlags WindowFlagsOf(int style) {
  Qt::WindowFlags flags =
      Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
  const std::vector<Button> row = RowOf(style);
  if (std::find(row.begin(), row.end(), kCancel) != row.end()) flags |= Qt::WindowCloseButtonHint;
  return flags;
}

qsizetype DefaultIndex(int style, qsizetype count) {
  const int asked = style & kMsgDefaultMask;
  if (asked == 512 && count == 3) return 2;
  if (asked == 256 && count >= 2) return 1;
  return 0;
}

int MinimumWidth(qsizetype count) {
  if (count >= 3) return 3780;
  return count == 2 ? 2640 : 2040;
}

int ButtonSpacing(qsizetype count) {
  return count == 2 ? 300 : 270;
}

QChar AccessLetter(const QString& caption) {
  for (qsizetype i = caption.indexOf(u'&'); i >= 0 && i + 1 < caption.size();
       i = caption.indexOf(u'&', i + 2)) {
    if (caption[i + 1] != u'&') return caption[i + 1].toUpper();
  }
  return {};
}

// A cut at `n` moves back by one rather than split a surrogate pair; never below one character.
qsizetype WholeCharacters(const QString& s, qsizetype n) {
  if (n <= 0 || n >= s.size()) return std::max<qsizetype>(n, 0);
  if (!s[n - 1].isHighSurrogate() || !s[n].isLowSurrogate()) return n;
  return n > 1 ? n - 1 : n + 1;
}

QString CutText(const QString& text) {
  if (text.size() > kBlanklessLength && !text.left(kBlanklessLength).contains(kBlank))
    return text.left(WholeCharacters(text, kBlanklessLength));
  if (text.size() > kMaxLength) return text.left(WholeCharacters(text, kMaxLength));
  return text;
}

// The longest start of `s` that fits in `limit` pixels; at least one character, so that a
// character wider than the limit still moves the wrapping on.
qsizetype LongestFit(const QString& s, int limit, const QFontMetrics& fm) {
  qsizetype fits = 0;
  qsizetype tooWide = s.size() + 1;
  while (tooWide - fits > 1) {
    const qsizetype mid = fits + (tooWide - fits) / 2;
    if (fm.horizontalAdvance(s.left(mid)) <= limit)
      fits = mid;
    else
      tooWide = mid;
  }
  return std::max<qsizetype>(WholeCharacters(s, fits), WholeCharacters(s, 1));
}

QString DropLeadingBlanks(const QString& s) {
  qsizetype i = 0;
  while (i < s.size() && s[i] == kBlank) ++i;
  return s.mid(i);
}

// Each line is the longest start of the rest that fits, shortened back to its last blank when
// it has one, so that words stay whole; a word longer than a line is broken where it must be.
// A start that ends just before a blank is whole already and stays as it is, even when the blank
// itself would not have fitted.
QStringList WrapLine(QString rest, int limit, const QFontMetrics& fm) {
  QStringList lines;
  while (fm.horizontalAdvance(rest) > limit) {
    qsizetype n = LongestFit(rest, limit, fm);
    if (n < rest.size() && rest[n] != kBlank) {
      const qsizetype blank = rest.lastIndexOf(kBlank, n - 1);
      if (blank > 0) n = blank;
    }
    lines << rest.left(n);
    rest = DropLeadingBlanks(rest.mid(n));
  }
  if (!rest.isEmpty() || lines.isEmpty()) lines << rest;
  return lines;
}

// Line breaks that the caller wrote are kept; each of its lines is wrapped on its own, a line
// without blanks (a path, say) at the wider limit, since breaking it anywhere would split a word.
QStringList WrapText(const QString& text, int wrapLimit, int blanklessLimit,
                     const QFontMetrics& fm) {
  QString unified = text;
  unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QStringList lines;
  for (const QString& line : unified.split(u'\n'))
    lines << WrapLine(line, line.contains(kBlank) ? wrapLimit : blanklessLimit, fm);
  return lines;
}

QFont MessageFont() {
  QFont font = QApplication::font();
  font.setFamilies({QStringLiteral("MS Sans Serif"), font.family()});
  font.setPointSizeF(9.75);
  return font;
}

QScreen* MessageScreen() {
  if (QWidget* active = QApplication::activeWindow()) return active->screen();
  return QGuiApplication::primaryScreen();
}

int ScreenWidth() {
  const QScreen* screen = MessageScreen();
  return screen ? screen->availableGeometry().width() : std::numeric_limits<int>::max() / 2;
}

}  // namespace

MsgText::MsgText(QWidget* parent) : QWidget(parent) {}

void MsgText::SetLines(const QStringList& lines) {
  lines_ = lines;
  const QFontMetrics fm = fontMetrics();
  int width = 0;
  for (const QString& line : lines_) width = std::max(width, fm.horizontalAdvance(line));
  resize(width, static_cast<int>(lines_.size()) * fm.lineSpacing());
  update();
}

void MsgText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFontMetrics fm = fontMetrics();
  for (qsizetype i = 0; i < lines_.size(); ++i)
    painter.drawText(0, static_cast<int>(i) * fm.lineSpacing() + fm.ascent(), lines_[i]);
}

gcsmsgbx::gcsmsgbx(const QString& text, int style, const QString& title) {
  setObjectName(QStringLiteral("gcsmsgbx"));
  // Exactly the title given: the desktop adds nothing of its own to a caption.
  setWindowTitle(title.isEmpty() ? QString::fromLatin1(kProgramTitle) : title);
  setWindowFlags(WindowFlagsOf(style));
  setModal(true);
  MakeIcons(style);
  MakeButtons(style);
  SetText(text);
  Arrange();
}

void gcsmsgbx::MakeIcons(int style) {
  for (std::size_t i = 0; i < kIcons.size(); ++i) {
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("msgicons%1").arg(i + 1));
    label->setPixmap(
        this->style()->standardIcon(kIcons[i].pixmap, nullptr, this).pixmap(kIconPixels));
    label->setFixedSize(kIconPixels, kIconPixels);
    label->hide();
    if ((style & kMsgIconMask) == kIcons[i].style) {
      icon_ = label;
      sound_ = kIcons[i].sound;
      label->show();
    }
  }
}

void gcsmsgbx::MakeButtons(int style) {
  std::array<QPushButton*, kButtonCount> all{};
  for (std::size_t i = 0; i < kButtons.size(); ++i) {
    auto* button = new QPushButton(QString::fromLatin1(kButtons[i].caption), this);
    button->setObjectName(QString::fromLatin1(kButtons[i].name));
    button->setFixedSize(Twips(kButtonWidth), Twips(kButtonHeight));
    button->hide();
    connect(button, &QPushButton::clicked, this, [this, r = kButtons[i].result] { Press(r); });
    all[i] = button;
  }
  for (const Button b : RowOf(style)) {
    row_ << all[b];
    all[b]->show();
    if (b == kCancel) cancel_ = all[b];
  }
  QPushButton* chosen = row_[DefaultIndex(style, row_.size())];
  chosen->setDefault(true);
  chosen->setFocus();
}

void gcsmsgbx::SetText(const QString& text) {
  text_ = new MsgText(this);
  text_->setObjectName(QStringLiteral("msgtext"));
  text_->setFont(MessageFont());
  const int margins =
      icon_ ? Twips(kMargin + kIconTwips + kIconMargin + kIconMargin) : Twips(2 * kMargin);
  text_->SetLines(
      WrapText(CutText(text), Twips(kWrapWidth), ScreenWidth() - margins, text_->fontMetrics()));
}

void gcsmsgbx::Arrange() {
  const int buttonsTop = PlaceTextAndIcon() + Twips(kButtonGap);
  const int width = BoxWidth();
  PlaceButtons(width, buttonsTop);
  setFixedSize(width, buttonsTop + Twips(kButtonHeight) + Twips(kButtonGap));
}

int gcsmsgbx::PlaceTextAndIcon() {
  const int top = Twips(kMargin);
  if (!icon_) {
    text_->move(Twips(kMargin), top);
    return top + text_->height();
  }
  // The shorter of icon and text is centred on the taller.
  const int iconTop = top + std::max(0, (text_->height() - kIconPixels) / 2);
  const int textTop = top + std::max(0, (kIconPixels - text_->height()) / 2);
  icon_->move(Twips(kMargin), iconTop);
  text_->move(Twips(kMargin + kIconTwips + kIconMargin), textTop);
  return std::max(textTop + text_->height(), iconTop + kIconPixels);
}

int gcsmsgbx::BoxWidth() const {
  const int textRight = text_->x() + text_->width() + Twips(icon_ ? kIconMargin : kMargin);
  const int minimum = Twips(MinimumWidth(row_.size()) + (icon_ ? kIconTwips + kMargin : 0));
  return std::max(textRight, minimum);
}

void gcsmsgbx::PlaceButtons(int width, int top) {
  const int count = static_cast<int>(row_.size());
  const int spacing = Twips(ButtonSpacing(count));
  int x = (width - count * Twips(kButtonWidth) - (count - 1) * spacing) / 2;
  for (QPushButton* button : row_) {
    button->move(x, top);
    x += Twips(kButtonWidth) + spacing;
  }
}

int gcsmsgbx::Run() {
  if (sound_ >= 0) MessageBeep(sound_);
  exec();
  return result_;
}

// Centred here rather than before showing, because only a window that exists knows its frame.
void gcsmsgbx::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (const QScreen* screen = MessageScreen())
    move(pos() + screen->availableGeometry().center() - frameGeometry().center());
}

void gcsmsgbx::Press(int result) {
  result_ = result;
  accept();
}

bool gcsmsgbx::PressAccessLetter(const QString& typed) {
  if (typed.size() != 1 || !typed[0].isLetter()) return false;
  for (QPushButton* button : row_) {
    if (button->isVisible() && button->isEnabled() &&
        AccessLetter(button->text()) == typed[0].toUpper()) {
      button->click();
      return true;
    }
  }
  return false;
}

void gcsmsgbx::keyPressEvent(QKeyEvent* event) {
  // Escape cancels only a box that has a Cancel button; without one it does nothing.
  if (event->matches(QKeySequence::Cancel)) {
    if (cancel_ && cancel_->isVisible() && cancel_->isEnabled()) cancel_->click();
    return;
  }
  const Qt::KeyboardModifiers chords =
      event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
  if (chords == Qt::NoModifier && PressAccessLetter(event->text())) return;
  QDialog::keyPressEvent(event);
}

int MsgBox(const QString& text, int style, const QString& title) {
  gcsmsgbx box(text, style, title);
  return box.Run();
}

}  // namespace korve
