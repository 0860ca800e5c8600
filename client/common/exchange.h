// The dialog exchange text: one program-wide text through which a caller hands a modal window
// its starting value and gets its result back. The caller sets it, shows the window modally
// and reads it once the window has closed; empty means cancelled or nothing chosen.
#pragma once

#include <QString>
#include <utility>

namespace korve {

QString& DialogExchange();

// Opens a `Window` made from `args` modally with `received` as its starting value; its result.
template <class Window, class... Args>
QString ExchangeWith(const QString& received, Args&&... args) {
  DialogExchange() = received;
  Window window(std::forward<Args>(args)...);
  window.exec();
  return DialogExchange();
}

}  // namespace korve
