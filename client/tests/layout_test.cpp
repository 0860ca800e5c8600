// The layout kit: controls in their twips, a fixed dialog, the text box in its panel, the
// access key of a label, and Esc pressing the cancel button.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "common/layout.h"
#include "common/twips.h"

using namespace korve;

// Each slot builds a dialog of its own, so no test depends on what another left behind. The pixel
// numbers spelled out below follow from 15 twips to a pixel.
class LayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void controls_take_their_twips() {
    QDialog dialog;
    MakeFixedDialog(&dialog, "formConfig", "Configuration", 6465, 1425);
    QCOMPARE(dialog.objectName(), QString("formConfig"));
    QCOMPARE(dialog.windowTitle(), QString("Configuration"));
    // 6465 / 15 = 431 and 1425 / 15 = 95. The pixels are written out because a size computed with
    // Twips would agree with a wrong conversion too.
    QCOMPARE(dialog.size(), QSize(431, 95));
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QVERIFY(!(dialog.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowMinimizeButtonHint));

    QPushButton* ok = MakeButton(&dialog, "btnOK", "&OK", {5160, 120, 1215, 375});
    QCOMPARE(ok->geometry(), QRect(344, 8, 81, 25));
    // A push button inside a QDialog is auto-default unless told otherwise, and Enter would then
    // press it whenever it had the focus.
    QVERIFY(!ok->autoDefault());
    QGroupBox* frame = MakeFrame3D(&dialog, "Frame3D1", "General Options", {60, 0, 4995, 1335});
    QCheckBox* check = MakeCheckBox(frame, "btnWarnDefault", "Inform me", {780, 960, 3735, 255});
    QCOMPARE(check->parentWidget(), frame);
    QCOMPARE(check->pos(), QPoint(Twips(780), Twips(960)));
    QListWidget* sorted = MakeList(&dialog, "lstFiles", {360, 730, 4695, 2895}, ListOrder::sorted);
    QVERIFY(sorted->isSortingEnabled());
    QCOMPARE(sorted->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(!MakeList(&dialog, "plain", {0, 0, 15, 15}, ListOrder::as_added)->isSortingEnabled());
    QVERIFY(!MakeDropDownList(&dialog, "drivelist", {0, 0, 1500, 315})->isEditable());

    QFrame* line = MakeLine(frame, "Line1", 60, 840, 4920, 840);
    QCOMPARE(line->frameShape(), QFrame::HLine);
    // The line is 4920 - 60 = 4860 twips long. It is two pixels thick and starts one pixel above
    // its y, so it lies across the given coordinate.
    QCOMPARE(line->geometry(), QRect(Twips(60), Twips(840) - 1, Twips(4860), 2));
    // Equal x at both ends makes the line upright.
    QCOMPARE(MakeLine(frame, "upright", 300, 0, 300, 600)->frameShape(), QFrame::VLine);
  }

  void a_panel_field_fills_its_panel() {
    QDialog dialog;
    MakeFixedDialog(&dialog, "formAssociate", "Current File Associations", 6570, 3960);
    QLineEdit* edit = MakePanelField(&dialog, "edtAssociateWith", {180, 420, 4815, 315});
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* panel = dialog.findChild<QFrame*>("edtAssociateWithPanel");
    QVERIFY(panel);
    QCOMPARE(panel->geometry(), QRect(Twips(180), Twips(420), Twips(4815), Twips(315)));
    QCOMPARE(panel->frameShadow(), QFrame::Sunken);
    QCOMPARE(edit->parentWidget(), panel);
    QVERIFY(panel->contentsRect().contains(edit->geometry()));
    // The frame may take four pixels of the width at most: of 4815 / 15 = 321 pixels the edit
    // keeps at least 317.
    QVERIFY(edit->width() >= panel->width() - 4);
  }

  void a_labels_access_key_focuses_its_buddy_and_markup_stays_text() {
    QDialog dialog;
    MakeFixedDialog(&dialog, "fdlgopen", "Open", 6000, 3000);
    QLineEdit* other = MakeField(&dialog, "other", {0, 0, 1500, 300});
    QLineEdit* name = MakeField(&dialog, "filename", {0, 400, 1500, 300});
    QLabel* label = MakeLabel(&dialog, "lblName", "File &Name:", {0, 800, 1500, 200}, name);
    QCOMPARE(label->buddy(), name);
    QLabel* literal = MakeLabel(&dialog, "lblLiteral", "<b>not bold</b>", {0, 1000, 1500, 200});
    // With QLabel's default format the tags would be taken for markup and vanish from the shown
    // text.
    QCOMPARE(literal->textFormat(), Qt::PlainText);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Focus starts in another field, so the final check passes only if Alt+N, from the & in the
    // label, moves it to the buddy.
    other->setFocus();
    QTest::keyClick(&dialog, Qt::Key_N, Qt::AltModifier);
    QTRY_COMPARE(QApplication::focusWidget(), name);
  }

  void escape_presses_the_cancel_button_from_any_control() {
    QDialog dialog;
    MakeFixedDialog(&dialog, "formRunFile", "Editing File", 5130, 2655);
    QPushButton* help = MakeButton(&dialog, "btnHelp", "Help", {3540, 480, 1515, 375});
    QLineEdit* edit = MakeField(&dialog, "field", {60, 60, 1500, 300});
    // QDialog hides itself on Esc by default. Nothing here ties this button's click to closing, so
    // a dialog still visible afterwards shows that the click replaced that default.
    SetCancelButton(&dialog, help);
    QSignalSpy pressed(help, &QPushButton::clicked);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Escape);
    QCOMPARE(pressed.count(), 1);
    QVERIFY2(dialog.isVisible(), "Esc pressed the button instead of closing");
  }
};

// Supplies main with a QApplication. The moc file is included after it because the Q_OBJECT class
// is defined in this source file.
QTEST_MAIN(LayoutTest)
#include "layout_test.moc"
