// The dialog exchange text: one program-wide text through which a caller hands a modal window
// its starting value and gets its result back. The caller sets it, shows the window modally
// and reads it once the window has closed; empty means cancelled or nothing chosen.
#pragma once

#include <QString>

namespace korve {

QString& DialogExchange();

}  // namespace korve
