#include "event_queue.h"

#include <utility>

#include <algorithm>

namespace pw::clientlib {

void EventQueue::set_sink(CallbackHandle callback, CallbackSink sink) {
  MutexLock lock(mutex_);
  sinks_[callback] = std::move(sink);
}

void EventQueue::remove_sink(CallbackHandle callback) {
  MutexLock lock(mutex_);
  sinks_.erase(callback);
}

void EventQueue::set_waker(std::function<void()> waker) {
  MutexLock lock(mutex_);
  waker_ = std::move(waker);
}

void EventQueue::set_taken_observer(TakenObserver observer) {
  MutexLock lock(mutex_);
  taken_observer_ = std::move(observer);
}

void EventQueue::meter(Serial serial) {
  MutexLock lock(mutex_);
  if (live_.count(serial) > 0) metered_.insert(serial);
}

void EventQueue::begin(Serial serial) {
  MutexLock lock(mutex_);
  live_.insert(serial);
}

void EventQueue::end(Serial serial) {
  MutexLock lock(mutex_);
  // abandon() already dropped what was queued, and nothing more of it comes now.
  live_.erase(serial);
  abandoned_.erase(serial);
  metered_.erase(serial);
}

void EventQueue::abandon(Serial serial) {
  if (serial == 0) return;
  MutexLock lock(mutex_);
  std::erase_if(queue_, [serial](const Event& e) { return e.serial == serial; });
  if (live_.count(serial) > 0) abandoned_.insert(serial);
  metered_.erase(serial);
}

void EventQueue::push(Event event) {
  Waker waker;
  {
    MutexLock lock(mutex_);
    if (event.serial != 0 && abandoned_.count(event.serial) > 0) return;
    queue_.push_back(std::move(event));
    waker = waking();
  }
  wake(waker);
}

// After queueing, with the lock held: what wakes the program once the lock is let go. None
// while a hold() lasts; then release() wakes it.
EventQueue::Waker EventQueue::waking() {
  if (held_ > 0) {
    wake_held_ = true;
    return std::nullopt;
  }
  return waker_;
}

void EventQueue::wake(const Waker& waker) {
  if (!waker) return;
  queued_cv_.notify_all();
  if (*waker) (*waker)();
}

void EventQueue::hold() {
  MutexLock lock(mutex_);
  ++held_;
}

void EventQueue::release() {
  Waker waker;
  {
    MutexLock lock(mutex_);
    if (--held_ > 0 || !std::exchange(wake_held_, false)) return;
    waker = waking();
  }
  wake(waker);
}

void EventQueue::push_to_every_sink(const std::string& name, const std::string& packet_name,
                                    const std::string& packet_text) {
  Waker waker;
  {
    MutexLock lock(mutex_);
    for (const auto& [callback, sink] : sinks_)
      queue_.push_back({0, callback, name, packet_name, packet_text});
    if (sinks_.empty()) return;
    waker = waking();
  }
  wake(waker);
}

void EventQueue::clear() {
  MutexLock lock(mutex_);
  queue_.clear();
  abandoned_.clear();
}

bool EventQueue::take(Event& event, CallbackSink& sink, std::map<Serial, std::size_t>& taken) {
  MutexLock lock(mutex_);
  while (!queue_.empty()) {
    event = std::move(queue_.front());
    queue_.pop_front();
    if (event.serial != 0 && abandoned_.count(event.serial) > 0) continue;
    if (event.serial != 0 && metered_.count(event.serial) > 0) ++taken[event.serial];
    auto it = sinks_.find(event.callback);
    if (it == sinks_.end() || !it->second) continue;
    sink = it->second;
    packet_name_ = event.packet_name;
    packet_text_ = event.packet_text;
    return true;
  }
  return false;
}

std::size_t EventQueue::dispatch() {
  std::size_t budget;
  {
    MutexLock lock(mutex_);
    if (dispatching_) return 0;
    dispatching_ = true;
    budget = queue_.size();
  }
  // A sink may throw (rterr): the next call still delivers.
  struct Done {
    EventQueue& queue;
    ~Done() {
      MutexLock lock(queue.mutex_);
      queue.dispatching_ = false;
    }
  } done{*this};
  std::size_t delivered = 0;
  Event event;
  CallbackSink sink;
  std::map<Serial, std::size_t> taken;
  // Told also when a sink throws, so a listing never waits for events already taken.
  struct Tell {
    EventQueue& queue;
    std::map<Serial, std::size_t>& taken;
    ~Tell() { queue.tell_taken(taken); }
  } tell{*this, taken};
  // Events queued while the sinks run wait for the next call, so a busy listing cannot keep
  // the caller here.
  for (; budget > 0 && take(event, sink, taken); --budget) {
    sink(event.name);
    ++delivered;
  }
  return delivered;
}

void EventQueue::tell_taken(const std::map<Serial, std::size_t>& taken) {
  if (taken.empty()) return;
  TakenObserver observer;
  {
    MutexLock lock(mutex_);
    observer = taken_observer_;
  }
  if (!observer) return;
  for (const auto& [serial, count] : taken) observer(serial, count);
}

bool EventQueue::wait(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(mutex_);
  while (queue_.empty())
    if (queued_cv_.wait_until(mutex_, until) == std::cv_status::timeout) return !queue_.empty();
  return true;
}

std::size_t EventQueue::queued() const {
  MutexLock lock(mutex_);
  return queue_.size();
}

std::string EventQueue::packet_name() const {
  MutexLock lock(mutex_);
  return packet_name_;
}

std::string EventQueue::packet_text() const {
  MutexLock lock(mutex_);
  return packet_text_;
}

}  // namespace pw::clientlib
