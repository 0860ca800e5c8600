/*
 * Hands a message's sound to the hook while one is set, and otherwise to the desktop's beep, which
 * ignores the type.
 */
#include "windows/beep.h"

#include <QApplication>
#include <utility>

namespace korve {
namespace {

std::function<void(int)>& Hook() {
  static std::function<void(int)> hook;
  return hook;
}

}  // namespace

void MessageBeep(int type) {
  if (Hook()) {
    Hook()(type);
    return;
  }
  QApplication::beep();
}

void SetBeepHook(std::function<void(int)> hook) {
  Hook() = std::move(hook);
}

}  // namespace korve
