// The client's help: one HTML help file with an anchor per help context id, installed under
// the client's home folder, and the routine every window's Help button goes through.
#pragma once

#include <QString>
#include <functional>

#include "penwright/base/expected.h"

class QWidget;

namespace korve {

// Help commands, with the values windows pass to ShowHelp.
inline constexpr int kHelpContext = 1;       // the topic of a help context id
inline constexpr int kHelpQuit = 2;          // close the help window
inline constexpr int kHelpContents = 3;      // the contents topic
inline constexpr int kHelpSetContents = 5;   // make a context id the contents topic
inline constexpr int kHelpContextPopup = 8;  // a context id's topic in a small popup
inline constexpr int kHelpKey = 257;         // the keyword search
inline constexpr int kHelpCommand = 258;     // a help command text
inline constexpr int kHelpPartialKey = 261;  // the search dialog

// The file's name inside the home folder.
inline constexpr const char* kHelpFileName = "KORVEX/KORVEX.HLP";
// The help text that the program carries and installs.
inline constexpr const char* kHelpSource = ":/help/korvex.html";

// One request to the help viewer: the window asking, the help file, the command, and its data
// (a context id for 1, 5 and 8, a text for 257, 258 and 261, else 0).
struct HelpCall {
  QWidget* window = nullptr;
  QString file;
  int command = 0;
  int context = 0;
  QString text;
};
using HelpViewer = std::function<void(const HelpCall&)>;

struct HelpError {
  QString message;
};

// Installs the help file at home folder + "/KORVEX/KORVEX.HLP" when it is missing or older
// than the one the program carries, and makes it the program's help file.
pw::Expected<void, HelpError> SetHelpFile(const QString& home_folder);
QString HelpFile();

// A control's help context id (0: none, its window's counts).
void SetHelpContextId(QWidget* widget, int context);
int HelpContextId(const QWidget* widget);

// The viewer that shows help calls (the help window); without one, help calls do nothing.
void SetHelpViewer(HelpViewer viewer);

// Asks the viewer to show help for `control` with `command`.
void ShowHelp(QWidget* control, int command);

// F1 in `window` shows the topic of the control that has the focus (else the window's), as the
// desktop's dialogs do.
void ShowHelpOnF1(QWidget* window);

}  // namespace korve
