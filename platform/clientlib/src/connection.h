// One TLS connection to a host driving a ClientProtocol: bytes read go into the protocol, its
// output is written as far as the socket takes it (so an upload moves only as fast as the
// connection does), and ticks give it the time.
//
// Whoever holds the driver lock drives: a synchronous call (a transfer aside) drives on its
// own thread while it waits, so its request and answer pass no other thread; the I/O thread
// drives the rest of the time (asynchronous reads and listings, pings, timeouts, a connection
// that breaks while nobody calls). One thread at a time polls the socket, and nobody holds the lock
// in poll().
//
// Its members may be called from any thread. The options, the wake-ups and the event queue
// are fixed at construction. driver_ guards the protocol, the socket and their state;
// queue_mutex_ the work posted from within a drive; reason_mutex_ why the connection closed.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "penwright/base/expected.h"
#include "penwright/base/mutex.h"
#include "protocol.h"
#include "tls_stream.h"
#include "waiter.h"
#include "wakeup.h"

namespace pw::clientlib {

struct ConnectError {
  std::string message;
};

class Connection {
 public:
  using Op = std::function<void(ClientProtocol&, TimePoint)>;

  // Who reads the socket while a synchronous call waits.
  enum class Driver { caller, io_thread };

  // A synchronous call. Driven by its caller, this thread and not the I/O thread reads the
  // socket while the call lives.
  class Call {
   public:
    Call(Connection& connection, Driver driver);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // Runs `op` on this thread, then sends what it produced.
    void start(const Op& op);
    // Until `waiter` has news or heard nothing for `timeout`; driving the connection meanwhile
    // when the caller is its driver.
    Waiter::Wake wait(Waiter& waiter, std::chrono::milliseconds timeout);
    // While the program's progress callback runs, the I/O thread keeps the connection going.
    void pause();
    void resume();

   private:
    Connection& connection_;
    Driver driver_;
    bool active_ = false;
  };

  Connection(EventQueue& events, ProtocolOptions options);
  // Closes the connection (as close() does) and ends the I/O thread.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects and does the TLS handshake; the host's certificate (DER) on success. Blocks;
  // gives up soon once `cancelled` is set by another thread.
  Expected<std::string, ConnectError> open(const std::string& host, std::uint16_t port,
                                           std::chrono::milliseconds timeout,
                                           const std::atomic<bool>* cancelled = nullptr);
  // Sends hello and login and waits for the host's answer, or until `cancelled` is set.
  LoginOutcome login(const channel::Hello& hello, const channel::Login& login,
                     std::chrono::milliseconds timeout,
                     const std::atomic<bool>* cancelled = nullptr);
  // Runs `op` on this thread (from within the connection's own work, right after it), then
  // sends what it produced.
  void post(Op op);
  // Ends the session: what is queued is still sent, then the connection closes. Blocks
  // briefly.
  void close();

  bool ready() const { return ready_; }
  std::string close_reason() const;

 private:
  enum class Poller { none, io, call };

  void enter_call() PW_EXCLUDES(driver_);
  void leave_call() PW_EXCLUDES(driver_);
  void run_io() PW_EXCLUDES(driver_);
  void idle_during_calls(TimePoint tick_at) PW_EXCLUDES(driver_);
  bool has_queued() PW_EXCLUDES(queue_mutex_);
  bool drive_until(const std::function<bool()>& done, const std::function<TimePoint()>& deadline)
      PW_REQUIRES(driver_);
  bool drive(bool may_read) PW_REQUIRES(driver_);
  bool drive_once(bool may_read) PW_REQUIRES(driver_);
  void run_now(const Op& op) PW_REQUIRES(driver_);
  bool run_queued(TimePoint now) PW_REQUIRES(driver_);
  void read_available(TimePoint now) PW_REQUIRES(driver_);
  void after_protocol(TimePoint now) PW_REQUIRES(driver_);
  void write_out(TimePoint now) PW_REQUIRES(driver_);
  short wanted_events() const PW_REQUIRES(driver_);
  void kick_poller() PW_REQUIRES(driver_);
  void finish_close() PW_REQUIRES(driver_);

  ProtocolOptions options_;
  std::chrono::milliseconds tick_interval_;
  Wakeup io_wakeup_;    // the I/O thread
  Wakeup call_wakeup_;  // the call that polls the socket

  Mutex driver_;
  ConditionVariable turn_;  // calls waiting for their news or for the socket
  EventQueue& events_;
  ClientProtocol protocol_ PW_GUARDED_BY(driver_);
  TlsStream stream_ PW_GUARDED_BY(driver_);
  std::array<char, 64 * 1024> read_buffer_ PW_GUARDED_BY(driver_){};
  std::string write_buffer_ PW_GUARDED_BY(driver_);
  std::size_t written_ PW_GUARDED_BY(driver_) = 0;
  bool read_wants_write_ PW_GUARDED_BY(driver_) = false;
  // Stopped reading with more there: poll without waiting.
  bool backlog_ PW_GUARDED_BY(driver_) = false;
  Poller poller_ PW_GUARDED_BY(driver_) = Poller::none;
  // Synchronous calls under way: the I/O thread leaves the socket alone. Changed under the
  // lock; read without it by the I/O thread waiting for them to end.
  std::atomic<int> calls_{0};
  // The I/O thread no longer looks by itself whether the calls have ended (both this and
  // calls_ are sequentially consistent: either leave_call() sees it set or the thread sees
  // the calls ended).
  std::atomic<bool> io_dozing_{false};
  // The library ends the session: flush, then close.
  bool closing_ PW_GUARDED_BY(driver_) = false;
  bool half_closed_ PW_GUARDED_BY(driver_) = false;
  TimePoint close_deadline_ PW_GUARDED_BY(driver_){};
  bool shut_ PW_GUARDED_BY(driver_) = false;  // the socket is closed
  bool stopping_ PW_GUARDED_BY(driver_) = false;
  TimePoint next_tick_ PW_GUARDED_BY(driver_){};

  Mutex queue_mutex_;
  std::vector<Op> queued_ PW_GUARDED_BY(queue_mutex_);  // posted from within a drive

  std::atomic<bool> ready_{false};
  std::atomic<bool> close_requested_{false};
  mutable Mutex reason_mutex_;
  std::string close_reason_ PW_GUARDED_BY(reason_mutex_);
  std::thread thread_;
};

}  // namespace pw::clientlib
