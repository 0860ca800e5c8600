// The layout kit of the client's windows: every window is built from its design, positions and
// sizes in twips, and each kind of control is made the same way in every window.
#pragma once

#include <QString>
#include <Qt>

#include "common/panel3d.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QWidget;

namespace korve {

// A control's place in its container, in twips.
struct TwipsRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

void Place(QWidget* widget, const TwipsRect& at);

// The design's face (MS Sans Serif 8.25) where the desktop has it, else a plain sans-serif of
// about its width.
void SetDesignFont(QWidget* window);

// Where the design's face is missing, makes the window's stand-in face smaller, as far as a
// little below the design's size, until every one-line label shows its whole caption in the
// place the design gave it. Called once the labels are made.
void FitCaptions(QWidget* window);

// A dialog with a fixed double border: its caption, its size in twips, no resizing and no
// minimise or maximise button; `name` is its window name.
void MakeFixedDialog(QDialog* dialog, const char* name, const QString& caption, int width,
                     int height);

// A window with a sizable border and minimise and maximise buttons: its caption, its size in
// twips as it opens; the controls keep their places when it is resized. `name` is its window
// name.
void MakeSizableWindow(QDialog* dialog, const char* name, const QString& caption, int width,
                       int height);

// Esc presses `button` (the window's cancel button), whatever control has the focus.
void SetCancelButton(QDialog* dialog, QAbstractButton* button);

// A command button; only a button made the default with setDefault answers Enter.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption,
                        const TwipsRect& at);

// A label; an "&" in the caption marks the access key that moves the focus to `buddy`.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, const TwipsRect& at,
                  QWidget* buddy = nullptr, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);

// A text box.
QLineEdit* MakeField(QWidget* parent, const char* name, const TwipsRect& at);
// A text box in a 3-D panel of its own: the panel takes the place, the box fills it.
QLineEdit* MakePanelField(QWidget* parent, const char* name, const TwipsRect& at);

enum class ListOrder { as_added, sorted };
// A 3-D list box choosing one entry at a time.
QListWidget* MakeList(QWidget* parent, const char* name, const TwipsRect& at, ListOrder order);

// A list that gets the focus marks its first entry as current without choosing it, so that
// the first Down would choose the second: `list` marks nothing until something is chosen.
void MarkNothingUntilChosen(QListWidget* list);

// A drop-down list to choose from, without typing.
QComboBox* MakeDropDownList(QWidget* parent, const char* name, const TwipsRect& at);

// A 3-D check box.
QCheckBox* MakeCheckBox(QWidget* parent, const char* name, const QString& caption,
                        const TwipsRect& at);

// A 3-D panel (MakePanel3D) in its place.
QLabel* MakePanel3D(QWidget* parent, const char* name, const QString& caption, Bevel bevel,
                    const TwipsRect& at);

// A 3-D frame: an etched border with its caption on the top edge, whatever the desktop's
// style. Controls placed in it count their twips from its corner.
QGroupBox* MakeFrame3D(QWidget* parent, const char* name, const QString& caption,
                       const TwipsRect& at);

// A line from one point to another, in twips; the design's lines are level or upright.
QFrame* MakeLine(QWidget* parent, const char* name, int x1, int y1, int x2, int y2);

}  // namespace korve
