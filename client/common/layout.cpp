/*
 * Builds windows and their controls from a design measured in twips: some functions set up the
 * window, others make a named control, place it and return it. Controls belong to their Qt parent,
 * which deletes them. The window functions set the design font; FitCaptions comes last, once the
 * labels have their texts and places, because it compares the two.
 */
#include "common/layout.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRawFont>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>

#include "common/twips.h"

namespace korve {
namespace {

constexpr const char* kDesignFace = "MS Sans Serif";
constexpr qreal kDesignPointSize = 8.25;
// A stand-in face is made no smaller than this to fit the design's captions.
constexpr qreal kSmallestPointSize = 7.0;
// From 8.25 down to 7.0 this gives six sizes. Quarters are exact in floating point, so the loop
// does reach 7.0.
constexpr qreal kPointSizeStep = 0.25;

// What a label shows of its caption: with a buddy, "&" marks the access key and "&&" is one "&".
QString ShownCaption(const QLabel* label) {
  // Without a buddy, QLabel draws "&" like any other character.
  if (!label->buddy()) return label->text();
  QString shown;
  const QString text = label->text();
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Skips the marker and keeps what follows: "&Name" gives "Name" and "A && B" gives "A & B". A
    // lone "&" at the end is kept.
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  return shown;
}

bool CaptionsFit(const QList<QLabel*>& labels, const QFont& font) {
  const QFontMetrics metrics(font);
  // Measures against the label's present width, so labels must already be placed. With no labels,
  // the first size fits.
  for (const QLabel* label : labels)
    if (metrics.horizontalAdvance(ShownCaption(label)) > label->contentsRect().width())
      return false;
  return true;
}

}  // namespace

void Place(QWidget* widget, const TwipsRect& at) {
  widget->setGeometry(Twips(at.left), Twips(at.top), Twips(at.width), Twips(at.height));
}

void SetDesignFont(QWidget* window) {
  QFont font;
  // The families are tried in order; the style hint guides the choice when none of them is
  // installed.
  font.setFamilies({kDesignFace, "Microsoft Sans Serif", "Tahoma", "Arial", "Liberation Sans"});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(kDesignPointSize);
  window->setFont(font);
}

void FitCaptions(QWidget* window) {
  QFont font = window->font();
  // QRawFont names the face really in use, whereas QFont would return the one asked for. With the
  // design's own face there is nothing to fit.
  if (QRawFont::fromFont(font).familyName() == kDesignFace) return;
  QList<QLabel*> labels;
  // Labels that wrap are left out, since a long text there goes on to another line.
  for (QLabel* label : window->findChildren<QLabel*>())
    if (!label->wordWrap() && !label->text().isEmpty()) labels << label;
  // Stops at the largest size at which every caption fits; if none does, the font stays at the
  // last size tried, 7.0.
  for (qreal size = kDesignPointSize; size >= kSmallestPointSize; size -= kPointSizeStep) {
    font.setPointSizeF(size);
    if (CaptionsFit(labels, font)) break;
  }
  window->setFont(font);
  // A frame's style sheet keeps the window's font from reaching the controls in it.
  for (QWidget* control : window->findChildren<QWidget*>()) control->setFont(font);
}

void MakeFixedDialog(QDialog* dialog, const char* name, const QString& caption, int width,
                     int height) {
  dialog->setObjectName(name);
  dialog->setWindowTitle(caption);
  // CustomizeWindowHint turns off the default decorations, so only those listed appear, without
  // minimise or maximise buttons. Changing flags hides a visible window, so this belongs before it
  // is shown.
  dialog->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint);
  dialog->setFixedSize(Twips(width), Twips(height));
  SetDesignFont(dialog);
}

void MakeSizableWindow(QDialog* dialog, const char* name, const QString& caption, int width,
                       int height) {
  dialog->setObjectName(name);
  dialog->setWindowTitle(caption);
  dialog->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                         Qt::WindowCloseButtonHint);
  dialog->setSizeGripEnabled(false);
  // Only the starting size, unlike the fixed size in MakeFixedDialog.
  dialog->resize(Twips(width), Twips(height));
  SetDesignFont(dialog);
}

void SetCancelButton(QDialog* dialog, QAbstractButton* button) {
  // The shortcut takes Escape before QDialog would close itself with it, so the button's own
  // handler runs. A disabled button ignores click(), and Escape then does nothing.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), dialog);
  escape->setContext(Qt::WindowShortcut);
  QObject::connect(escape, &QShortcut::activated, button, &QAbstractButton::click);
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption,
                        const TwipsRect& at) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  // Buttons in a QDialog are auto-default from the start, and Enter could then press one that
  // nobody chose as the default.
  button->setAutoDefault(false);
  Place(button, at);
  return button;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, const TwipsRect& at,
                  QWidget* buddy, Qt::Alignment align) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(name);
  label->setAlignment(align);
  // A caption is shown as it is: only "&" means something (the access key), markup does not.
  label->setTextFormat(Qt::PlainText);
  if (buddy) label->setBuddy(buddy);
  Place(label, at);
  return label;
}

QLineEdit* MakeField(QWidget* parent, const char* name, const TwipsRect& at) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  Place(edit, at);
  return edit;
}

// Makes a sunken panel with a frameless field inside. The returned field is the panel's child, so
// moving or hiding it does not affect the panel, which is found by the name with "Panel" added.
QLineEdit* MakePanelField(QWidget* parent, const char* name, const TwipsRect& at) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(QString::fromLatin1(name) + "Panel");
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Sunken);
  Place(panel, at);
  auto* box = new QVBoxLayout(panel);
  // One pixel on each side stays free between the panel's frame and the field.
  box->setContentsMargins(1, 1, 1, 1);
  auto* edit = new QLineEdit(panel);
  edit->setObjectName(name);
  edit->setFrame(false);
  box->addWidget(edit);
  return edit;
}

QListWidget* MakeList(QWidget* parent, const char* name, const TwipsRect& at, ListOrder order) {
  auto* list = new QListWidget(parent);
  list->setObjectName(name);
  list->setFrameShape(QFrame::Panel);
  list->setFrameShadow(QFrame::Sunken);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  // In a sorted list an added entry goes to its place in the order, so its row need not be the
  // last one.
  list->setSortingEnabled(order == ListOrder::sorted);
  // Lets the view measure one entry for all, so the entries must be of equal height.
  list->setUniformItemSizes(true);
  Place(list, at);
  return list;
}

// Looked at once the event that moved the mark is over: a click marks its entry before it
// chooses it, and only a mark that is still alone by then is taken back.
void MarkNothingUntilChosen(QListWidget* list) {
  QObject::connect(
      list->selectionModel(), &QItemSelectionModel::currentChanged, list,
      [list] {
        const QModelIndex current = list->currentIndex();
        // Acts only on a current entry that is unselected while nothing else is selected. Clearing
        // it signals currentChanged again, and the invalid index then ends the matter.
        if (current.isValid() && !list->selectionModel()->isSelected(current) &&
            list->selectedItems().isEmpty())
          list->selectionModel()->clearCurrentIndex();
      },
      Qt::QueuedConnection);
}

QComboBox* MakeDropDownList(QWidget* parent, const char* name, const TwipsRect& at) {
  auto* list = new QComboBox(parent);
  list->setObjectName(name);
  list->setEditable(false);
  Place(list, at);
  return list;
}

QCheckBox* MakeCheckBox(QWidget* parent, const char* name, const QString& caption,
                        const TwipsRect& at) {
  auto* check = new QCheckBox(caption, parent);
  check->setObjectName(name);
  Place(check, at);
  return check;
}

QLabel* MakePanel3D(QWidget* parent, const char* name, const QString& caption, Bevel bevel,
                    const TwipsRect& at) {
  // The overload without a rectangle makes the panel; this one adds its place.
  QLabel* panel = MakePanel3D(parent, QString::fromLatin1(name), caption, bevel);
  Place(panel, at);
  return panel;
}

QGroupBox* MakeFrame3D(QWidget* parent, const char* name, const QString& caption,
                       const TwipsRect& at) {
  auto* frame = new QGroupBox(caption, parent);
  frame->setObjectName(name);
  // The selector uses the object name, so group boxes nested inside keep their own look; renaming
  // the frame later would lose the style. The title sits in the top margin, across the border.
  frame->setStyleSheet(QString("QGroupBox#%1 { border: 2px groove #808080; margin-top: 7px; }"
                               "QGroupBox#%1::title { subcontrol-origin: margin; left: 8px; "
                               "padding: 0 3px; }")
                           .arg(name));
  Place(frame, at);
  return frame;
}

QFrame* MakeLine(QWidget* parent, const char* name, int x1, int y1, int x2, int y2) {
  auto* line = new QFrame(parent);
  line->setObjectName(name);
  // The longer extent decides: from (120, 600) to (4800, 600) it is 0 against 4680, so horizontal;
  // a tie is horizontal too. The min and abs below let either end come first.
  const bool level = std::abs(y2 - y1) <= std::abs(x2 - x1);
  line->setFrameShape(level ? QFrame::HLine : QFrame::VLine);
  line->setFrameShadow(QFrame::Sunken);
  // An etched line is two pixels thick, centred on the design's line.
  if (level)
    line->setGeometry(Twips(std::min(x1, x2)), Twips(y1) - 1, Twips(std::abs(x2 - x1)), 2);
  else
    line->setGeometry(Twips(x1) - 1, Twips(std::min(y1, y2)), 2, Twips(std::abs(y2 - y1)));
  return line;
}

}  // namespace korve
