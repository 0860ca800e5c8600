#include "event_queue.h"

#include <utility>

#include <algorithm>

namespace pw::clientlib {

void EventQueue::set_sink(CallbackHandle callback, CallbackSink sink) {
  MutexLock lock(mutex_);
  sinks_[callback] = std::move(sink);
  changed();
}

void EventQueue::remove_sink(CallbackHandle callback) {
  MutexLock lock(mutex_);
  sinks_.erase(callback);
  changed();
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
  if (dispatching_) dropped_.insert(serial);
  changed();
}

// What a dispatch has taken is looked at again before its next event.
void EventQueue::changed() {
  revision_.store(revision_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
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
  if (dispatching_) cleared_ = true;
  changed();
}

// Everything queued, in one go: the library's thread goes on queueing meanwhile without
// waiting for the program's thread event by event.
void EventQueue::take_all(std::vector<Taken>& batch) {
  batch.reserve(queue_.size());
  while (!queue_.empty()) {
    batch.push_back({std::move(queue_.front()), {}, false, false});
    queue_.pop_front();
    resolve(batch.back());
  }
}

void EventQueue::resolve(Taken& taken) {
  const Serial serial = taken.event.serial;
  if (cleared_ || (serial != 0 && (abandoned_.count(serial) > 0 || dropped_.count(serial) > 0))) {
    taken.dropped = true;
    return;
  }
  taken.metered = serial != 0 && metered_.count(serial) > 0;
  auto it = sinks_.find(taken.event.callback);
  taken.sink = it == sinks_.end() ? CallbackSink() : it->second;
}

std::size_t EventQueue::dispatch() {
  std::vector<Taken> batch;
  std::uint64_t seen;
  {
    MutexLock lock(mutex_);
    if (dispatching_) return 0;
    dispatching_ = true;
    cleared_ = false;
    dropped_.clear();
    seen = revision_.load(std::memory_order_relaxed);
    take_all(batch);
  }
  std::size_t next = 0;
  // A sink may throw (rterr): what it had not reached yet goes back to the queue's front, and
  // the next call delivers it.
  struct Done {
    EventQueue& queue;
    std::vector<Taken>& batch;
    std::size_t& next;
    ~Done() {
      MutexLock lock(queue.mutex_);
      for (std::size_t i = batch.size(); i > next; --i)
        if (!batch[i - 1].dropped && !queue.cleared_)
          queue.queue_.push_front(std::move(batch[i - 1].event));
      queue.dispatching_ = false;
    }
  } done{*this, batch, next};
  std::size_t delivered = 0;
  std::map<Serial, std::size_t> taken;
  // Told also when a sink throws, so a listing never waits for events already taken.
  struct Tell {
    EventQueue& queue;
    std::map<Serial, std::size_t>& taken;
    ~Tell() { queue.tell_taken(taken); }
  } tell{*this, taken};
  // Events queued while the sinks run wait for the next call, so a busy listing cannot keep
  // the caller here.
  while (next < batch.size()) {
    if (revision_.load(std::memory_order_acquire) != seen) {
      MutexLock lock(mutex_);
      seen = revision_.load(std::memory_order_relaxed);
      for (std::size_t i = next; i < batch.size(); ++i)
        if (!batch[i].dropped) resolve(batch[i]);
    }
    Taken& event = batch[next++];
    if (event.dropped) continue;
    if (event.metered) ++taken[event.event.serial];
    if (!event.sink) continue;
    {
      MutexLock lock(packet_mutex_);
      packet_name_.swap(event.event.packet_name);
      packet_text_.swap(event.event.packet_text);
    }
    event.sink(event.event.name);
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
  MutexLock lock(packet_mutex_);
  return packet_name_;
}

std::string EventQueue::packet_text() const {
  MutexLock lock(packet_mutex_);
  return packet_text_;
}

}  // namespace pw::clientlib
