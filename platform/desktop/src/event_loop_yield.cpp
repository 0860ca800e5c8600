#include <QEventLoop>
#include <QTimer>

#include "penwright/desktop/yield.h"

namespace pw::desktop {

void EventLoopYielder::yield() {
  // A loop of its own that ends after the slice: events are handled as they come, and the
  // thread sleeps in between rather than spinning.
  QEventLoop loop;
  QTimer::singleShot(slice_, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace pw::desktop
