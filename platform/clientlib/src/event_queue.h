// The events of asynchronous reads and listings, queued on the library's I/O thread and
// delivered to the callback sinks on the program's thread by dispatch().
//
// Each request has a serial of its own. An abandoned request's events are dropped: those
// still queued at once, any that are queued later, and any that slip between the two at
// delivery.
//
// A metered request (a streamed listing) has its events counted as the program takes them
// (delivered, or dropped for want of a sink): the taken observer hears how many after each
// dispatch, so the host is let send more only as fast as the program takes them.
//
// Every member may be called from any thread; mutex_ guards all the queue's state but the
// packet being delivered, which packet_mutex_ guards. The sinks, the waker and the taken
// observer are called without either. A dispatch takes all that is queued at once and looks
// at it again before each event only once something that decides delivery has changed
// (revision_): an abandon, a sink set or removed, a clear.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "penwright/base/mutex.h"
#include "penwright/clientlib/library.h"

namespace pw::clientlib {

// Serial 0 belongs to no request: events of the connection itself ("Session shutdown").
using Serial = std::uint64_t;

struct Event {
  Serial serial = 0;
  CallbackHandle callback = 0;
  std::string name;         // "Dynapak received", ...
  std::string packet_name;  // namdpk() while it is delivered
  std::string packet_text;  // cbkrspv() while it is delivered
};

class EventQueue {
 public:
  void set_sink(CallbackHandle callback, CallbackSink sink);
  void remove_sink(CallbackHandle callback);
  void set_waker(std::function<void()> waker);
  using TakenObserver = std::function<void(Serial serial, std::size_t taken)>;
  void set_taken_observer(TakenObserver observer);

  // A request whose events may be queued from now on, until end().
  void begin(Serial serial);
  void end(Serial serial);
  void abandon(Serial serial);
  // The events of a live request are counted as they are taken, until end() or abandon().
  void meter(Serial serial);

  void push(Event event);
  // One event of that name, with that packet, to every callback that has a sink.
  void push_to_every_sink(const std::string& name, const std::string& packet_name = {},
                          const std::string& packet_text = {});
  // Drops every queued event.
  void clear();

  // Between hold() and release(), pushed events wake nobody; release() wakes the program
  // once for all of them. The library holds the wake while it reads from the host, so that
  // what the events' frames make it send (a listing's next request) leaves first.
  void hold();
  void release();

  // Delivers the events queued when it was called; returns how many reached a sink. A sink
  // that calls dispatch() again gets 0: events keep their order.
  std::size_t dispatch();
  bool wait(std::chrono::milliseconds timeout);
  std::size_t queued() const;

  // The packet of the event being (or last) delivered.
  std::string packet_name() const;
  std::string packet_text() const;

 private:
  using Waker = std::optional<std::function<void()>>;

  // An event taken by a dispatch, with what its delivery needs.
  struct Taken {
    Event event;
    CallbackSink sink;  // none: dropped for want of one (still counted if metered)
    bool metered;
    bool dropped;  // abandoned, or cleared
  };
  void take_all(std::vector<Taken>& batch) PW_REQUIRES(mutex_);
  void resolve(Taken& taken) PW_REQUIRES(mutex_);
  void changed() PW_REQUIRES(mutex_);
  void tell_taken(const std::map<Serial, std::size_t>& taken) PW_EXCLUDES(mutex_);
  Waker waking() PW_REQUIRES(mutex_);
  void wake(const Waker& waker) PW_EXCLUDES(mutex_);

  mutable Mutex mutex_;
  ConditionVariable queued_cv_;
  std::deque<Event> queue_ PW_GUARDED_BY(mutex_);
  std::map<CallbackHandle, CallbackSink> sinks_ PW_GUARDED_BY(mutex_);
  std::function<void()> waker_ PW_GUARDED_BY(mutex_);
  std::set<Serial> live_ PW_GUARDED_BY(mutex_);
  std::set<Serial> abandoned_ PW_GUARDED_BY(mutex_);
  std::set<Serial> metered_ PW_GUARDED_BY(mutex_);
  TakenObserver taken_observer_ PW_GUARDED_BY(mutex_);
  mutable Mutex packet_mutex_;
  std::string packet_name_ PW_GUARDED_BY(packet_mutex_), packet_text_ PW_GUARDED_BY(packet_mutex_);
  bool dispatching_ PW_GUARDED_BY(mutex_) = false;
  // During a dispatch: the requests abandoned since it began (end() may forget them as
  // abandoned before it reaches their events), and whether the queue was cleared.
  std::set<Serial> dropped_ PW_GUARDED_BY(mutex_);
  bool cleared_ PW_GUARDED_BY(mutex_) = false;
  // Written under mutex_; read without it by the dispatching thread.
  std::atomic<std::uint64_t> revision_{0};
  int held_ PW_GUARDED_BY(mutex_) = 0;
  bool wake_held_ PW_GUARDED_BY(mutex_) = false;
};

}  // namespace pw::clientlib
