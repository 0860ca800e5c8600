// Where the client's windows open: centred over their owner, or over the screen, and never
// larger than the screen they appear on.
#pragma once

class QWidget;

namespace korve {

// Leaves a minimised or maximised window alone. Otherwise shrinks `window` to the available
// screen area where it is larger, then centres it over `owner` (or over the screen when there
// is none), keeping it on the screen.
void CenterWindow(QWidget* window, const QWidget* owner = nullptr);

}  // namespace korve
