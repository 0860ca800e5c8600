/*
 * Shrinks a window to the available area of a screen, then centres its frame over the owner's
 * frame or, without an owner, over that area. The owner's screen decides when there is one. Frame
 * sizes are used, so title bar and borders count.
 */
#include "common/centerwindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace korve {
namespace {

QRect AvailableArea(const QWidget* window, const QWidget* owner) {
  QScreen* screen = owner ? owner->screen() : window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

// The frame's size shrunk to fit the screen; the client area loses what the frame loses.
void ShrinkToScreen(QWidget* window, const QRect& area) {
  const QRect frame = window->frameGeometry();
  const int too_wide = std::max(0, frame.width() - area.width());
  const int too_high = std::max(0, frame.height() - area.height());
  if (too_wide == 0 && too_high == 0) return;
  window->resize(window->width() - too_wide, window->height() - too_high);
}

int KeepInside(int start, int length, int area_start, int area_length) {
  // The inner max keeps the upper bound from falling below the lower, which std::clamp requires.
  // In an area from 0 to 1000, a length of 300 may start at 0 to 700; a length of 1200 starts at
  // 0.
  return std::clamp(start, area_start, std::max(area_start, area_start + area_length - length));
}

}  // namespace

void CenterWindow(QWidget* window, const QWidget* owner) {
  if (!window || window->isMinimized() || window->isMaximized()) return;
  const QRect area = AvailableArea(window, owner);
  if (area.isEmpty()) return;
  ShrinkToScreen(window, area);
  // Read again, as shrinking may have changed it.
  const QRect frame = window->frameGeometry();
  const QRect over = owner ? owner->frameGeometry() : area;
  const int left = over.left() + (over.width() - frame.width()) / 2;
  const int top = over.top() + (over.height() - frame.height()) / 2;
  window->move(KeepInside(left, frame.width(), area.left(), area.width()),
               KeepInside(top, frame.height(), area.top(), area.height()));
}

}  // namespace korve
