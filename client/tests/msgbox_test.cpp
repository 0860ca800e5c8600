/*
 * Checks the message box from two sides: boxes built directly and measured without being shown,
 * and boxes opened through MsgBox, which blocks until they are answered. For the second kind a
 * test first arms AnswerNextBox, whose timer fires in the box's own event loop, finds the box with
 * OpenBox and runs scripted actions on it through Perform and Act. Failures inside that callback
 * travel back as a string, which the test checks after MsgBox returns. A beep hook records sounds
 * for the whole run, and its records are emptied before each test row. The log-on's fingerprint
 * formatting and the About window are tested here as well.
 */
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <functional>

#include "common/twips.h"
#include "windows/beep.h"
#include "windows/formabout.h"
#include "windows/formlogin.h"
#include "windows/gcsmsgbx.h"

using korve::gcsmsgbx;
using korve::MsgBox;
using korve::Twips;

namespace {

// The break that separates the displayed lines in the text area's "text" property.
const QString kCrLf = QStringLiteral("\r\n");
// Each box holds all of these buttons and hides the ones its style does not use. The order here
// carries no meaning, as RowLeftToRight sorts by position.
const QStringList kAllButtons = {"okbut",     "cancbut", "abortbut", "retrybut",
                                 "ignorebut", "yesbut",  "nobut"};

// Reads the row from a box that was never shown: isVisible() is false for children of an unshown
// window, while isHidden() tells the button's own state.
QStringList RowLeftToRight(const QWidget* box) {
  QList<QPushButton*> row;
  for (const QString& name : kAllButtons) {
    auto* button = box->findChild<QPushButton*>(name);
    if (button && !button->isHidden()) row << button;
  }
  std::sort(row.begin(), row.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
  QStringList names;
  for (const QPushButton* button : row) names << button->objectName();
  return names;
}

// The callers use the result unchecked, so the box must have a child named "msgtext".
QWidget* TextArea(const QWidget* box) {
  return box->findChild<QWidget*>("msgtext");
}

// Gives the lines as the box broke them, not as the caller passed them. A break other than CR LF
// would stay inside a line, which wrapping() checks for.
QStringList Lines(const QWidget* box) {
  return TextArea(box)->property("text").toString().split(kCrLf);
}

// Measures in the text area's own font, so the limits hold whatever font the platform picks.
int LineWidth(const QWidget* box, const QString& line) {
  return TextArea(box)->fontMetrics().horizontalAdvance(line);
}

// Repeats more often than needed and then trims, so `length` counts characters, not pieces:
// Repeat("words ", 1100) is 1100 characters long and may end within a word. `piece` must not be
// empty.
QString Repeat(const QString& piece, int length) {
  return piece.repeated(length).left(length);
}

// Takes its argument by value because remove() changes the string in place.
QString Unblanked(QString s) {
  return s.remove(u' ');
}

// Null when no modal window is active, when the active one is of another class, or when it is not
// visible yet; AnswerNextBox then tries again.
gcsmsgbx* OpenBox() {
  auto* box = qobject_cast<gcsmsgbx*>(QApplication::activeModalWidget());
  return box && box->isVisible() ? box : nullptr;
}

// Answers the next message box from the event loop of its exec. Whatever goes wrong is written to
// *failure, and a box left open is closed, so that a failing test ends instead of hanging.
using Answer = std::function<void(gcsmsgbx*, QString*)>;
// Call it before the box is opened, since MsgBox returns only once the box is closed. Each try is
// a zero timer that rearms itself, so 100 retries allow 101 looks. `answer` is copied into the
// timer, but `failure` and whatever the answer captured by reference must outlive the wait.
void AnswerNextBox(Answer answer, QString* failure, int tries = 100) {
  QTimer::singleShot(0, [=] {
    gcsmsgbx* box = OpenBox();
    if (!box) {
      if (tries > 0)
        AnswerNextBox(answer, failure, tries - 1);
      else
        *failure = "no message box appeared";
      return;
    }
    answer(box, failure);
    if (box->isVisible()) {
      // A message from the answer itself is kept, as it names the first thing that went wrong.
      if (failure->isEmpty()) *failure = "the box stayed open";
      box->reject();
    }
  });
}

// Keys go to the child that has the focus, as from a keyboard. With no focused child the box gets
// them itself.
QWidget* KeyTarget(gcsmsgbx* box) {
  return box->focusWidget() ? box->focusWidget() : box;
}

// Actions: "click:NAME", "disable:NAME", "key:LETTER", "enter", "escape", "close".
bool Act(gcsmsgbx* box, const QString& action, QString* failure) {
  // "click:okbut" splits into "click" and "okbut"; "enter" has no colon and leaves `arg` empty.
  const QString verb = action.section(':', 0, 0);
  const QString arg = action.section(':', 1);
  if (verb == "click" || verb == "disable") {
    // The search finds hidden and disabled buttons too. On a disabled one click() does nothing, so
    // the box then stays open.
    auto* button = box->findChild<QPushButton*>(arg);
    if (!button) {
      *failure = "no button " + arg;
      return false;
    }
    if (verb == "click")
      button->click();
    else
      button->setEnabled(false);
  } else if (verb == "key") {
    // "key:A" is sent with Shift and "key:a" without. The letter must be there, because at(0)
    // needs a non-empty string.
    const char letter = arg.at(0).toLatin1();
    QTest::keyClick(KeyTarget(box), letter,
                    arg.at(0).isUpper() ? Qt::ShiftModifier : Qt::NoModifier);
  } else if (verb == "enter") {
    QTest::keyClick(KeyTarget(box), Qt::Key_Return);
  } else if (verb == "escape") {
    QTest::keyClick(KeyTarget(box), Qt::Key_Escape);
  } else if (verb == "close") {
    box->close();
  } else {
    *failure = "unknown action " + action;
    return false;
  }
  // True means only that the action was carried out, not that it had an effect; Perform looks at
  // the box afterwards.
  return true;
}

// Turns a list of actions into an Answer that stops at the first failure, after which
// AnswerNextBox closes a box still open.
Answer Perform(const QStringList& actions) {
  return [actions](gcsmsgbx* box, QString* failure) {
    for (qsizetype i = 0; i < actions.size(); ++i) {
      if (!Act(box, actions[i], failure)) return;
      // Every action but the last must leave the box open. That is how {"escape", "key:n"} proves
      // that Esc did nothing: had it closed the box, the result of the second key would mean
      // nothing.
      if (i + 1 < actions.size() && !box->isVisible()) {
        *failure = "the box closed on " + actions[i];
        return;
      }
    }
  };
}

}  // namespace

class MsgBoxTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before all tests. The display name is the caption expected for an empty title, and
  // the version is set to one that the About window must not show.
  void initTestCase() {
    QGuiApplication::setApplicationDisplayName("Penwright");
    QCoreApplication::setApplicationVersion("1.2.3");
    // The hook stays in place for the whole run and notes whether a box was already visible when
    // the sound came, which beep() relies on.
    korve::SetBeepHook([this](int type) {
      beeps_ << type;
      if (OpenBox()) beepedWhileOpen_ = true;
    });
  }
  // The hook holds `this`, so it is taken out before the test object goes away.
  void cleanupTestCase() { korve::SetBeepHook({}); }
  // QTest calls this before every data row as well, so the sounds of one row never count for the
  // next.
  void init() {
    beeps_.clear();
    beepedWhileOpen_ = false;
  }

  // A style is a sum: buttons 0 to 5, an icon in steps of 16, and 256 or 512 to make the second or
  // third button the default. So 51 is 48 + 3, exclamation with Yes, No and Cancel. An empty icon
  // column means that no icon shows.
  void layout_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("row");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("defaultButton");
    const QString tall = "One\r\nTwo\r\nThree\r\nFour";
    const QString wide = Repeat("wide text ", 60);
    QTest::newRow("0 OK") << 0 << "Hi" << QStringList{"okbut"} << ""
                          << "okbut";
    QTest::newRow("1 OK Cancel") << 1 << "Hi" << QStringList{"okbut", "cancbut"} << ""
                                 << "okbut";
    QTest::newRow("2 Abort Retry Ignore")
        << 2 << "Hi" << QStringList{"abortbut", "retrybut", "ignorebut"} << ""
        << "abortbut";
    QTest::newRow("3 Yes No Cancel") << 3 << wide << QStringList{"yesbut", "nobut", "cancbut"} << ""
                                     << "yesbut";
    QTest::newRow("4 Yes No") << 4 << tall << QStringList{"yesbut", "nobut"} << ""
                              << "yesbut";
    QTest::newRow("5 Retry Cancel") << 5 << "Hi" << QStringList{"retrybut", "cancbut"} << ""
                                    << "retrybut";
    // A buttons part outside 0 to 5 gives OK alone.
    QTest::newRow("unknown buttons part") << 9 << "Hi" << QStringList{"okbut"} << ""
                                          << "okbut";
    QTest::newRow("16 stop") << 16 << "Hi" << QStringList{"okbut"} << "msgicons1"
                             << "okbut";
    QTest::newRow("36 question, tall text")
        << 36 << tall << QStringList{"yesbut", "nobut"} << "msgicons2"
        << "yesbut";
    QTest::newRow("48 exclamation, wide text") << 48 << wide << QStringList{"okbut"} << "msgicons3"
                                               << "okbut";
    QTest::newRow("51") << 51 << "Save?" << QStringList{"yesbut", "nobut", "cancbut"} << "msgicons3"
                        << "yesbut";
    QTest::newRow("67") << 67 << "Hi" << QStringList{"yesbut", "nobut", "cancbut"} << "msgicons4"
                        << "yesbut";
    // 112 is 7 * 16, beyond the four icons, so the box shows none.
    QTest::newRow("unknown icon part") << 112 << "Hi" << QStringList{"okbut"} << ""
                                       << "okbut";
    QTest::newRow("second of two") << 1 + 256 << "Hi" << QStringList{"okbut", "cancbut"} << ""
                                   << "cancbut";
    QTest::newRow("second of three")
        << 3 + 256 << "Hi" << QStringList{"yesbut", "nobut", "cancbut"} << ""
        << "nobut";
    QTest::newRow("third of three")
        << 2 + 512 << "Hi" << QStringList{"abortbut", "retrybut", "ignorebut"} << ""
        << "ignorebut";
    // 4 + 512 asks for a third button where only Yes and No exist, so Yes becomes the default.
    QTest::newRow("third of two falls back to the first")
        << 4 + 512 << "Hi" << QStringList{"yesbut", "nobut"} << ""
        << "yesbut";
    QTest::newRow("second of one falls back to the first")
        << 256 << "Hi" << QStringList{"okbut"} << ""
        << "okbut";
  }

  // Buttons, icon and default button of each style, and the box's geometry rules.
  void layout() {
    QFETCH(int, style);
    QFETCH(QString, text);
    QFETCH(QStringList, row);
    QFETCH(QString, icon);
    QFETCH(QString, defaultButton);
    // The box is never shown here, so its geometry must be complete once the constructor returns.
    gcsmsgbx box(text, style, "Layout");
    QCOMPARE(RowLeftToRight(&box), row);

    for (const QString& name : kAllButtons) {
      auto* button = box.findChild<QPushButton*>(name);
      QVERIFY2(button, qPrintable(name));
      QCOMPARE(button->size(), QSize(Twips(900), Twips(420)));
      QCOMPARE(button->isDefault(), name == defaultButton);
    }
    for (int i = 1; i <= 4; ++i) {
      auto* image = box.findChild<QLabel*>(QString("msgicons%1").arg(i));
      QVERIFY(image);
      QVERIFY(!image->pixmap().isNull());
      QCOMPARE(image->size(), QSize(32, 32));
      QCOMPARE(!image->isHidden(), image->objectName() == icon);
    }

    const QRect textRect = TextArea(&box)->geometry();
    // Two buttons stand 300 twips apart, three stand 270 apart.
    const int gap = row.size() == 2 ? Twips(300) : Twips(270);
    const auto* first = box.findChild<QPushButton*>(row.first());
    const auto* last = box.findChild<QPushButton*>(row.last());
    for (qsizetype i = 1; i < row.size(); ++i) {
      const auto* left = box.findChild<QPushButton*>(row[i - 1]);
      // QRect::right() is the last pixel inside the rectangle, hence the - 1 here and the + 1 in
      // the sums below.
      QCOMPARE(box.findChild<QPushButton*>(row[i])->x() - left->geometry().right() - 1, gap);
    }
    // The row is centred; one pixel of difference is allowed for an odd remainder.
    QVERIFY(qAbs(first->x() - (box.width() - 1 - last->geometry().right())) <= 1);

    int bottom = textRect.bottom();
    // The least width in twips for one, two or three buttons. For three it is 3 * 900 for the
    // buttons, 2 * 270 for the gaps and 270 at either side: 3780.
    int minimum = QList<int>{2040, 2640, 3780}[row.size() - 1];
    int rightMargin = 240;
    if (icon.isEmpty()) {
      QCOMPARE(textRect.topLeft(), QPoint(Twips(240), Twips(240)));
    } else {
      const QRect iconRect = box.findChild<QLabel*>(icon)->geometry();
      QCOMPARE(iconRect.x(), Twips(240));
      // Left margin, icon and the space after it: 1080 twips, or 72 pixels at 15 twips each.
      QCOMPARE(textRect.x(), Twips(240 + 480 + 360));
      // Icon and text are centred on each other, so the taller of the two starts at the top margin
      // and, further down, also sets where the buttons begin.
      QCOMPARE(std::min(iconRect.top(), textRect.top()), Twips(240));
      QVERIFY(qAbs(iconRect.center().y() - textRect.center().y()) <= 1);
      bottom = std::max(bottom, iconRect.bottom());
      // An icon widens the minimum by 720 twips, so three buttons with an icon need 3780 + 720 =
      // 4500.
      minimum += 480 + 240;
      rightMargin = 360;
    }
    QCOMPARE(first->y(), bottom + 1 + Twips(120));
    QCOMPARE(box.height(), first->geometry().bottom() + 1 + Twips(120));
    QCOMPARE(box.width(), std::max(textRect.right() + 1 + Twips(rightMargin), Twips(minimum)));

    const Qt::WindowFlags flags = box.windowFlags();
    QVERIFY(!(flags & (Qt::WindowMinMaxButtonsHint | Qt::WindowContextHelpButtonHint)));
    // The title bar offers its close button only where there is a Cancel button to stand for it.
    QCOMPARE(bool(flags & Qt::WindowCloseButtonHint), row.contains("cancbut"));
  }

  // `expected` is what MsgBox returns: 1 OK, 2 Cancel, 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No.
  void results_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<int>("expected");
    const auto row = [](const char* name, int style, QStringList actions, int expected) {
      QTest::newRow(name) << style << actions << expected;
    };
    row("OK", 0, {"click:okbut"}, 1);
    row("Cancel", 1, {"click:cancbut"}, 2);
    row("Abort", 2, {"click:abortbut"}, 3);
    row("Retry", 5, {"click:retrybut"}, 4);
    row("Ignore", 2, {"click:ignorebut"}, 5);
    row("Yes", 36, {"click:yesbut"}, 6);
    row("No", 51, {"click:nobut"}, 7);

    row("a", 2, {"key:a"}, 3);
    row("A", 2, {"key:A"}, 3);
    row("r", 5, {"key:r"}, 4);
    row("R", 2, {"key:R"}, 4);
    row("i", 2, {"key:i"}, 5);
    row("y", 36, {"key:y"}, 6);
    row("Y", 51, {"key:Y"}, 6);
    row("n", 4, {"key:n"}, 7);
    row("N", 67, {"key:N"}, 7);
    // Only the last key may close the box. Had "a", "r" or "i" reached a hidden button, Perform
    // would report the early close.
    row("letters of hidden buttons do nothing", 4, {"key:a", "key:r", "key:i", "key:n"}, 7);
    row("letters of buttons that have none", 1, {"key:o", "key:c", "key:y", "click:okbut"}, 1);
    row("the letter of a disabled button", 4, {"disable:yesbut", "key:y", "key:n"}, 7);

    row("Enter on the only button", 48, {"enter"}, 1);
    row("Enter on the first", 51, {"enter"}, 6);
    row("Enter on the second", 1 + 256, {"enter"}, 2);
    // 3 + 512 makes Cancel, the third button, the default, so Enter returns 2.
    row("Enter on the third", 3 + 512, {"enter"}, 2);
    row("Enter when the third of two was asked for", 4 + 512, {"enter"}, 6);

    row("Escape with Cancel", 51, {"escape"}, 2);
    row("Escape with Retry Cancel", 5, {"escape"}, 2);
    row("Escape without Cancel does nothing", 36, {"escape", "key:n"}, 7);
    row("Escape on OK alone does nothing", 16, {"escape", "enter"}, 1);
    // Esc acts through the Cancel button, so disabling that button disables Esc too.
    row("Escape with Cancel disabled", 1, {"disable:cancbut", "escape", "click:okbut"}, 1);

    row("closed from the window menu", 51, {"close"}, 2);
    // Closing the window returns 2 even when the style has no Cancel button, so callers must
    // expect 2 from a Yes and No box as well.
    row("closed without a Cancel button", 36, {"close"}, 2);
  }

  // What each button, letter and key returns through MsgBox itself.
  void results() {
    QFETCH(int, style);
    QFETCH(QStringList, actions);
    QFETCH(int, expected);
    QString failure;
    AnswerNextBox(Perform(actions), &failure);
    const int result = MsgBox("Proceed?", style, "Question");
    // Checked before the result, because a box that AnswerNextBox had to reject returns a number
    // that says nothing about the actions.
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(result, expected);
    QVERIFY(!OpenBox());
  }

  void defaultButtonHasFocus() {
    QString failure;
    QString focused;
    AnswerNextBox(
        [&](gcsmsgbx* box, QString* f) {
          // Focus is read while the box is open, then No is clicked only to end it. The style 3 +
          // 256 asks for the second button, which is No.
          focused = box->focusWidget() ? box->focusWidget()->objectName() : QString();
          Act(box, "click:nobut", f);
        },
        &failure);
    MsgBox("Replace?", 3 + 256, "Question");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(focused, QString("nobut"));
  }

  // `kept` is how many leading characters survive. Without a blank among the first 255 the text is
  // cut to 255, otherwise to 1024.
  void cutting_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kept");
    const QString words = "word ";
    QTest::newRow("300 without a blank") << Repeat("x", 300) << 255;
    QTest::newRow("256 without a blank") << Repeat("x", 256) << 255;
    QTest::newRow("255 without a blank") << Repeat("x", 255) << 255;
    QTest::newRow("blank only after the first 255") << Repeat("x", 260) + Repeat(" y", 40) << 255;
    // 254 x's put the first blank at character 255, just early enough, so all 254 + 30 = 284
    // characters stay. In the row above, the first blank is character 261 and the cut falls at
    // 255.
    QTest::newRow("blank as character 255") << Repeat("x", 254) + Repeat(" z", 30) << 284;
    QTest::newRow("1100 with blanks") << Repeat("words ", 1100) << 1024;
    QTest::newRow("1025 with blanks") << Repeat("wordy ", 1025) << 1024;
    QTest::newRow("1024 with blanks") << Repeat(words, 1024) << 1024;
  }

  // Blanks at line breaks are dropped, so the shown text is compared without its blanks.
  void cutting() {
    QFETCH(QString, text);
    QFETCH(int, kept);
    gcsmsgbx box(text, 0, "Cut");
    QCOMPARE(Unblanked(Lines(&box).join("")), Unblanked(text.left(kept)));
  }

  void wrapping_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("style");
    QTest::addColumn<bool>("singleBlanks");
    QStringList words;
    // Each word is repeated one to four times (w0, w1w1, w2w2w2), so widths vary and the breaks
    // fall at uneven places.
    for (int i = 0; i < 80; ++i) words << QString("w%1").arg(i).repeated(1 + i % 4);
    QTest::newRow("words") << words.join(' ') << 0 << true;
    QTest::newRow("words with an icon") << words.join(' ') << 64 << true;
    // Here a break may swallow several blanks, so the exact walk through the text in wrapping() is
    // left out for this row.
    QTest::newRow("runs of blanks") << words.join("    ") << 0 << false;
    QTest::newRow("a word wider than the line")
        << "Short " + Repeat("long", 200).left(250) + " end" << 0 << true;
  }

  // Every line fits in 6900 twips, starts without a blank, and is as long as it can be: one more
  // word (after a break at a blank) or one more character (inside a word) would not fit.
  void wrapping() {
    QFETCH(QString, text);
    QFETCH(int, style);
    QFETCH(bool, singleBlanks);
    gcsmsgbx box(text, style, "Wrap");
    const QStringList lines = Lines(&box);
    QVERIFY(lines.size() > 1);
    const int limit = Twips(6900);
    // Index in the original text of the first character not yet found in a line.
    qsizetype pos = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
      const QString& line = lines[i];
      QVERIFY2(!line.contains('\r') && !line.contains('\n'), qPrintable(line));
      QVERIFY2(LineWidth(&box, line) <= limit, qPrintable(line));
      QVERIFY2(!line.startsWith(' '), qPrintable(line));
      if (!singleBlanks) continue;
      QCOMPARE(text.mid(pos, line.size()), line);
      pos += line.size();
      // A break at a blank drops that blank, so `pos` steps over it; a break inside a word drops
      // nothing.
      const bool atBlank = pos < text.size() && text[pos] == ' ';
      pos += atBlank;
      if (i + 1 < lines.size()) {
        const QString& next = lines[i + 1];
        // The shortest text that a greedier break would have put on this line. It must be too
        // wide, or the box broke too early.
        const QString longer = atBlank ? line + ' ' + next.section(' ', 0, 0) : line + next[0];
        QVERIFY2(LineWidth(&box, longer) > limit, qPrintable(line));
      }
    }
    // The walk ended exactly at the end of the text, so no character was lost or added.
    if (singleBlanks) QCOMPARE(pos, text.size());
    const int textRight = TextArea(&box)->geometry().right() + 1;
    // The wrapped text is wider than the button row needs, so the text alone sets the width. In
    // these rows a non-zero style means an icon, with its wider right margin.
    QCOMPARE(box.width(), textRight + Twips(style ? 360 : 240));
  }

  void linesOfTheCaller() {
    // Both CR LF and a lone line feed start a new line.
    gcsmsgbx box("First line\r\nsecond line\nthird", 0, "Lines");
    QCOMPARE(Lines(&box), QStringList({"First line", "second line", "third"}));
  }

  void blanklessTextUsesTheScreenWidth() {
    gcsmsgbx probe("x", 0, "Probe");
    const int screenLimit =
        QGuiApplication::primaryScreen()->availableGeometry().width() - Twips(240 + 240);
    // Picks a count of x's whose width lies midway between the usual limit and the screen's. With
    // 460 and 1888 pixels and an x of 7 pixels that is 1174 / 7 = 167 characters.
    const int fitting = (Twips(6900) + screenLimit) / 2 / LineWidth(&probe, "x");
    const int width = LineWidth(&probe, Repeat("x", fitting));
    // Preconditions of the test: the text must exceed 6900 twips, fit the screen, and stay under
    // 255 characters so that it is not cut.
    QVERIFY(width > Twips(6900) && width <= screenLimit && fitting < 255);

    gcsmsgbx wide(Repeat("x", fitting), 0, "Wide");
    QCOMPARE(Lines(&wide), QStringList{Repeat("x", fitting)});

    // 255 is the longest blankless text that is kept whole, so the join at the end must give back
    // every W.
    gcsmsgbx wider(Repeat("W", 255), 0, "Wider");
    const QStringList lines = Lines(&wider);
    QVERIFY(lines.size() > 1);
    for (qsizetype i = 0; i < lines.size(); ++i) {
      QVERIFY(LineWidth(&wider, lines[i]) <= screenLimit);
      // One more W would not fit, so each line but the last is filled up to the screen limit.
      if (i + 1 < lines.size()) QVERIFY(LineWidth(&wider, lines[i] + "W") > screenLimit);
    }
    QCOMPARE(lines.join(""), Repeat("W", 255));
  }

  void oneShortLineIsKept() {
    // Leading blanks survive in a text that fits on one line, whereas the lines of a wrapped text
    // must not start with one.
    gcsmsgbx box("  Document updated successfully!", 64, "Done");
    QCOMPARE(Lines(&box), QStringList{"  Document updated successfully!"});
  }

  void titleAndPlace_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("caption");
    QTest::newRow("empty title") << ""
                                 << "Penwright";
    QTest::newRow("given title") << "Error"
                                 << "Error";
  }

  void titleAndPlace() {
    QFETCH(QString, title);
    QFETCH(QString, caption);
    QString failure, shown;
    QPoint centre;
    AnswerNextBox(
        [&](gcsmsgbx* box, QString* f) {
          // Title and position are read inside the answer, while the box is still on the screen.
          shown = box->windowTitle();
          centre = box->frameGeometry().center();
          Act(box, "enter", f);
        },
        &failure);
    MsgBox("Where am I?", 0, title);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(shown, caption);
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // The two pixels allow for rounding when centres are computed from whole pixels.
    QVERIFY((centre - screenCentre).manhattanLength() <= 2);
  }

  // The sound is the icon part of the style: 36 = 32 + 4 sounds 32. The exceptions are no icon,
  // which is silent, and 64, which sounds 0.
  void beep_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<QList<int>>("sounds");
    QTest::newRow("no icon") << 4 << QList<int>{};
    QTest::newRow("stop") << 16 << QList<int>{16};
    QTest::newRow("question") << 36 << QList<int>{32};
    QTest::newRow("exclamation") << 51 << QList<int>{48};
    QTest::newRow("information plays the default sound") << 64 << QList<int>{0};
  }

  // The sound comes before the box appears.
  void beep() {
    QFETCH(int, style);
    QFETCH(QList<int>, sounds);
    QString failure;
    AnswerNextBox(Perform({"enter"}), &failure);
    MsgBox("Listen", style, "");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(beeps_, sounds);
    // The hook would have set this if a box had been visible when the sound was asked for.
    QVERIFY(!beepedWhileOpen_);
  }

  // A message asked for while another is open gets a window of its own.
  void severalBoxesAtOnce() {
    QString failure, innerFailure;
    int inner = 0, windows = 0;
    AnswerNextBox(
        [&](gcsmsgbx* outer, QString* f) {
          // Armed inside the outer box's answer, so it runs in the inner box's event loop while
          // the outer one waits below it.
          AnswerNextBox(
              [&](gcsmsgbx* box, QString* g) {
                for (QWidget* w : QApplication::topLevelWidgets())
                  windows += w->objectName() == "gcsmsgbx" && w->isVisible();
                if (box == outer) *g = "the inner message reused the outer window";
                Act(box, "key:y", g);
              },
              &innerFailure);
          // Blocks until the inner box is answered, and only then is the outer OK clicked, so the
          // boxes close in the reverse order of opening.
          inner = MsgBox("Inner", 4, "Inner");
          Act(outer, "click:okbut", f);
        },
        &failure);
    QCOMPARE(MsgBox("Outer", 0, "Outer"), 1);
    QVERIFY2(failure.isEmpty() && innerFailure.isEmpty(), qPrintable(failure + innerFailure));
    QCOMPARE(inner, 6);
    QCOMPARE(windows, 2);
  }

  // Fingerprints in the texts of the log-on's messages go on lines of their own, 16 whole
  // bytes to a line, whatever stood around them.
  void fingerprintLines_data() {
    const QString one =
        "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:"
        "0E:0F:10";
    const QString two = QString(one).replace("AB", "FF");
    // 16 bytes take 16 * 2 digits and 15 colons, 47 characters. The colon at index 47 gives way to
    // the line break, and the 17th byte starts at index 48.
    const QString one_lines = one.left(47) + "\r\n" + one.mid(48);
    const QString two_lines = two.left(47) + "\r\n" + two.mid(48);
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // The blank or comma beside a fingerprint and the full stop after it disappear, since the line
    // break takes their place.
    QTest::newRow("changed") << "The host's certificate has changed: expected " + one + ", got " +
                                    two + ".\nCompare the fingerprint."
                             << "The host's certificate has changed: expected\r\n" + one_lines +
                                    "\r\ngot\r\n" + two_lines + "\r\nCompare the fingerprint.";
    QTest::newRow("alone") << one << one_lines;
    // Two bytes joined by a colon are too short to count as a fingerprint, so the text comes back
    // unchanged, comma included.
    QTest::newRow("none") << "expected AA:BB, got CC:DD"
                          << "expected AA:BB, got CC:DD";
  }
  void fingerprintLines() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(korve::WithFingerprintLines(text), shown);
  }

  void aboutOpensModallyAndCloses() {
    korve::formAbout about;
    bool modal = false;
    QStringList texts;
    QString caption;
    // Queued before exec(), which blocks, and run by the event loop that exec() starts.
    QTimer::singleShot(0, [&] {
      modal = QApplication::activeModalWidget() == &about && about.isVisible();
      caption = about.windowTitle();
      for (const char* name : {"lblProduct", "lblVersion", "lblDescription", "lblCredits"}) {
        auto* label = about.findChild<QLabel*>(name);
        // A missing label adds an empty string, so the other texts keep their places in the
        // comparison.
        texts << (label ? label->text() : QString());
      }
      auto* close = about.findChild<QPushButton*>("btnClose");
      // Without the button the window is rejected, so the test fails on the result instead of
      // hanging.
      close ? close->click() : about.reject();
    });
    QCOMPARE(about.exec(), int(QDialog::Accepted));
    QVERIFY(modal);
    QVERIFY(!about.isVisible());
    QCOMPARE(caption, QString("About Penwright"));
    // The build's own version, whatever the program set.
    QCOMPARE(texts, QStringList({"Penwright", QString("Version %1").arg(PENWRIGHT_VERSION),
                                 "A shared-document catalogue for the bulletin-board host.",
                                 "Penwright team"}));
  }

 private:
  // The sound types in the order the hook received them.
  QList<int> beeps_;
  bool beepedWhileOpen_ = false;
};

// Makes the main function, with the QApplication that the boxes need.
QTEST_MAIN(MsgBoxTest)
#include "msgbox_test.moc"
