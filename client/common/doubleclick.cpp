/*
 * Watches a list's viewport for double-clicks and queues the handler, while the event itself goes
 * on to the list.
 */
#include "common/doubleclick.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QMetaObject>

namespace korve {
namespace {

class DoubleClickWatcher : public QObject {
 public:
  DoubleClickWatcher(QAbstractItemView* list, std::function<void()> handler)
      : QObject(list), handler_(std::move(handler)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    // With the watcher as context, a queued call is dropped if the list is destroyed first.
    if (event->type() == QEvent::MouseButtonDblClick)
      QMetaObject::invokeMethod(
          this, [this] { handler_(); }, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> handler_;
};

}  // namespace

void OnDoubleClick(QAbstractItemView* list, std::function<void()> handler) {
  // Mouse events arrive at the viewport, not the list. The list owns the watcher.
  list->viewport()->installEventFilter(new DoubleClickWatcher(list, std::move(handler)));
}

}  // namespace korve
