// penwright-notepad's window, driven as a person would: open, type, Ctrl+S, close with and
// without saving; and the bytes of a file kept through an edit, whatever they are.
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "byte_text.h"
#include "notepad_window.h"

using pw::notepad::NotepadWindow;

namespace {

// The marker keeps a file that cannot be opened apart from an empty one when a comparison fails.
QByteArray Read(const QString& file) {
  QFile in(file);
  return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<missing>");
}

void Write(const QString& file, const QByteArray& bytes) {
  QFile out(file);
  // QVERIFY returns from the function it stands in, so a failure here marks the test failed but
  // leaves only this helper; the test's own body runs on.
  QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
  out.write(bytes);
}

// Presses `button` of the next message box named `name`, from the event loop it runs; gives up
// after a few seconds.
void Answer(const char* name, QMessageBox::StandardButton button, QString* text = nullptr,
            int tries = 500) {
  // Must be called before the close() or Save() that shows the box, as that call does not return
  // until the box is answered. The lambda copies the pointers, so `name` and `text` have to
  // outlive the timer.
  QTimer::singleShot(10, [=] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box->objectName() != name) {
      // Each look arms one further timer of 10 ms, so 500 tries last about five seconds.
      if (tries > 0) Answer(name, button, text, tries - 1);
      return;
    }
    if (text) *text = box->text();
    box->button(button)->click();
  });
}

}  // namespace

// Qt Test runs init() before each test and each data row. The tests share one folder, so each uses
// file names of its own.
class NotepadTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { QVERIFY(dir_.isValid()); }

  void BytesOfAnyKindAreKeptThroughAnEdit_data() {
    QTest::addColumn<QByteArray>("bytes");
    QByteArray every_byte;
    // The counter is an int because an 8-bit one could never reach 256.
    for (int b = 0; b < 256; ++b) every_byte.append(static_cast<char>(b));
    QTest::newRow("every byte") << every_byte;
    // Here e9 and ef would each begin a three-byte UTF-8 sequence, but no continuation byte
    // follows, so the text is not valid UTF-8.
    QTest::newRow("latin-1") << QByteArray("caf\xe9 na\xefve\n");
    // The literal is split because a hex escape takes every hex digit after it: "\x9fe" would be
    // one escape.
    QTest::newRow("utf-8") << QByteArray(
        "Stra\xc3\x9f"
        "e \xe2\x82\xac \xf0\x9f\x98\x80\n");
    // The three-byte and four-byte sequences each lack their last byte, and the final c3 meets the
    // end of the file.
    QTest::newRow("cut sequences") << QByteArray("a\xe2\x82 b\xf0\x9f\x98 c\xc3");
    // In turn: "/" in two bytes instead of one, the surrogate U+D800, and U+110000, one past the
    // last code point.
    QTest::newRow("overlong and surrogates")
        << QByteArray("\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80");
    QTest::newRow("crlf") << QByteArray("one\r\ntwo\r\n\r\nthree\r\n");
    QTest::newRow("mixed endings") << QByteArray("one\r\ntwo\nthree\rfour\r\r\n");
    QTest::newRow("no last line break") << QByteArray("last line");
    // U+2028, U+2029, U+FDD0 and U+FDD1 have meanings of their own inside a QTextDocument. The
    // zero byte is added by count, since a QByteArray made from a plain literal stops at the first
    // one.
    QTest::newRow("separators and marks")
        << QByteArray(
               "a\xe2\x80\xa8 b\xe2\x80\xa9 c\xef\xb7\x90 d\xef\xb7\x91 nbsp\xc2\xa0 "
               "tab\t nul") +
               QByteArray(1, '\0') + QByteArray("\xef\xbb\xbf\n");
    // These are U+10FE00 and U+10FEFF, the ends of a run of 256 code points; a file that really
    // holds them must get the same bytes back.
    QTest::newRow("the escape range itself") << QByteArray("\xf4\x8f\xb8\x80 \xf4\x8f\xbb\xbf\n");
    QTest::newRow("empty") << QByteArray();
  }

  void BytesOfAnyKindAreKeptThroughAnEdit() {
    QFETCH(QByteArray, bytes);
    const QString file = dir_.filePath("doc.txt");
    Write(file, bytes);
    NotepadWindow window;
    QVERIFY(window.Open(file));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* text = window.findChild<QPlainTextEdit*>("edtText");
    text->moveCursor(QTextCursor::Start);
    QTest::keyClicks(text, "new ");
    QTest::keySequence(&window, QKeySequence::Save);
    QCOMPARE(Read(file), "new " + bytes);
    QVERIFY(!window.isWindowModified());
  }

  void TheTextWidgetGivesBackWhatTheDecodingHands() {
    // Every byte in every position of a line, through the widget itself.
    for (int b = 0; b < 256; ++b) {
      // For b = 13 this is "x\r\ny\r": a CRLF in the middle and a lone CR at the end, which must
      // not be confused.
      const QByteArray bytes = QByteArray("x") + char(b) + "\ny" + char(b);
      const auto decoded = pw::notepad::DecodeBytes(bytes);
      QPlainTextEdit edit;
      edit.setPlainText(decoded.text);
      // toRawText() is needed because toPlainText() turns no-break spaces into blanks and the
      // special separators into line feeds.
      QCOMPARE(pw::notepad::EncodeText(edit.document()->toRawText(), decoded.crlf), bytes);
    }
  }

  void TypingAndCtrlSSaveTheFile() {
    const QString file = dir_.filePath("new.txt");
    NotepadWindow window;
    QVERIFY(window.Open(file));  // not there yet
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* text = window.findChild<QPlainTextEdit*>("edtText");
    QTest::keyClicks(text, "first line");
    QTest::keyClick(text, Qt::Key_Return);
    // The widget holds this break as U+2028, not as a new paragraph, yet the file must get a plain
    // "\n" for it.
    QTest::keyClick(text, Qt::Key_Return, Qt::ShiftModifier);  // a soft line break
    QTest::keyClicks(text, "last");
    QVERIFY(window.isWindowModified());
    QVERIFY(window.windowTitle().startsWith("new.txt"));
    QTest::keySequence(&window, QKeySequence::Save);
    QCOMPARE(Read(file), QByteArray("first line\n\nlast"));
    QVERIFY(!window.isWindowModified());
  }

  void ClosingWithChangesAsksFirst() {
    const QString file = dir_.filePath("ask.txt");
    Write(file, "old\n");
    NotepadWindow window;
    QVERIFY(window.Open(file));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* text = window.findChild<QPlainTextEdit*>("edtText");
    QTest::keyClicks(text, "changed ");

    QString asked;
    Answer("msgSaveChanges", QMessageBox::Cancel, &asked);
    QVERIFY(!window.close());
    QCOMPARE(asked, QString("Do you want to save the changes to ask.txt?"));
    QVERIFY(window.isVisible());
    QCOMPARE(Read(file), QByteArray("old\n"));

    // Cancel left the window open with its edit, so the same window can be closed again, this time
    // writing the file.
    Answer("msgSaveChanges", QMessageBox::Save);
    QVERIFY(window.close());
    QCOMPARE(Read(file), QByteArray("changed old\n"));
  }

  void ClosingWithoutSavingKeepsTheFile() {
    const QString file = dir_.filePath("keep.txt");
    Write(file, "old\n");
    NotepadWindow window;
    QVERIFY(window.Open(file));
    window.show();
    QTest::keyClicks(window.findChild<QPlainTextEdit*>("edtText"), "changed ");
    Answer("msgSaveChanges", QMessageBox::Discard);
    QVERIFY(window.close());
    QCOMPARE(Read(file), QByteArray("old\n"));

    // No Answer() is armed for this window, so a box shown here would find nobody to press its
    // button.
    NotepadWindow unchanged;
    QVERIFY(unchanged.Open(file));
    unchanged.show();
    QVERIFY2(unchanged.close(), "nothing to ask about");
  }

  void AFileThatCannotBeOpenedOrSavedIsSaidSo() {
    NotepadWindow window;
    auto folder = window.Open(dir_.path());
    QVERIFY(!folder);
    QVERIFY(folder.error().contains(dir_.path()));

    // Opening succeeds although the folder is missing. The plain file made next takes the folder's
    // name, so the path cannot come to exist by the time of the save.
    QVERIFY(window.Open(dir_.filePath("no-folder/doc.txt")));
    QFile blocker(dir_.filePath("no-folder"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
    blocker.close();
    window.show();
    QTest::keyClicks(window.findChild<QPlainTextEdit*>("edtText"), "text");
    QString said;
    Answer("msgSaveFailed", QMessageBox::Ok, &said);
    QVERIFY(!window.Save());
    QVERIFY(said.contains("no-folder/doc.txt"));
    // A failed save must leave the window modified, or closing it would drop the text without
    // asking.
    QVERIFY(window.isWindowModified());
  }

 private:
  QTemporaryDir dir_;
};

QTEST_MAIN(NotepadTest)
#include "notepad_test.moc"
