#include "session/hostcallback.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <mutex>

namespace korve {

// How long one delivery goes on taking events that keep arriving before the event loop gets its
// turn. Each turn paints the lists again, about a millisecond for a list of thousands of
// entries: painting after each read of a listing took as long as taking its entries. This
// still paints some sixty times a second.
constexpr qint64 kSliceMs = 16;

// Shared with the library's thread, which may call the waker while the control is being
// destroyed: the lock makes "post a delivery" and "forget the control" exclusive.
struct HostCallback::Waker {
  std::mutex lock;
  HostCallback* target = nullptr;
  // One delivery in the event queue at a time: a delivery drains everything queued before it.
  std::atomic<bool> posted{false};

  void Wake() {
    if (posted.exchange(true)) return;
    std::lock_guard guard(lock);
    if (!target) return;
    QMetaObject::invokeMethod(
        target,
        [this, self = target] {
          posted = false;
          self->Deliver();
        },
        Qt::QueuedConnection);
  }
};

HostCallback::HostCallback(pw::clientlib::ClientLibrary& library, QObject* parent)
    : QObject(parent), library_(library), waker_(std::make_shared<Waker>()) {
  waker_->target = this;
  library_.set_callback_sink(
      handle(), [this](const std::string& name) { emit Event(QString::fromStdString(name)); });
  library_.set_event_waker([waker = waker_] { waker->Wake(); });
  // Events queued before the control existed still need a delivery.
  waker_->Wake();
}

HostCallback::~HostCallback() {
  {
    std::lock_guard guard(waker_->lock);
    waker_->target = nullptr;
  }
  library_.set_event_waker({});
  library_.remove_callback_sink(handle());
}

pw::clientlib::CallbackHandle HostCallback::handle() const {
  return reinterpret_cast<pw::clientlib::CallbackHandle>(this);
}

HostCallback::Hold::Hold(HostCallback* control) : control_(control) {
  if (control_) ++control_->holds_;
}

HostCallback::Hold::~Hold() {
  if (!control_ || --control_->holds_ > 0 || !control_->held_back_) return;
  control_->held_back_ = false;
  // A delivery already queued drains what was held back; otherwise this posts one.
  control_->waker_->Wake();
}

void HostCallback::Deliver() {
  if (holds_ > 0) {
    held_back_ = true;
    return;
  }
  // A handler that opens a modal window runs a nested event loop, which may bring the next
  // delivery while this one is still inside the library: that one waits for this to finish.
  if (delivering_) {
    deliver_again_ = true;
    return;
  }
  delivering_ = true;
  QElapsedTimer slice;
  slice.start();
  do {
    deliver_again_ = false;
    library_.dispatch_events();
  } while (deliver_again_ || (holds_ == 0 && slice.elapsed() < kSliceMs &&
                              library_.wait_for_events(std::chrono::milliseconds(0))));
  delivering_ = false;
}

}  // namespace korve
