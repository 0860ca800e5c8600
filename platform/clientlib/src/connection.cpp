#include "connection.h"

#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "tcp_connect.h"

namespace pw::clientlib {
namespace {

using namespace std::chrono_literals;

const char* const kLost = "The connection to the host was lost";
const char* const kLoginTimedOut = "The host did not answer the login in time";
const char* const kConnectCancelled = "The connection was cancelled";
// How often a login under way looks whether it was cancelled.
constexpr auto kCancelGlance = 50ms;
// Read per drive before the driver looks at its news again; the rest is read next time.
constexpr std::size_t kReadBudget = 1 << 20;
// How long the I/O thread keeps looking by itself whether the synchronous calls have ended.
constexpr auto kGlancing = 20ms;

// The connection this thread is driving: what it posts meanwhile waits for the drive's end
// instead of taking the lock it already holds.
thread_local const Connection* tls_driving = nullptr;

class Driving {
 public:
  explicit Driving(const Connection* c) : previous_(tls_driving) { tls_driving = c; }
  ~Driving() { tls_driving = previous_; }
  Driving(const Driving&) = delete;
  Driving& operator=(const Driving&) = delete;

 private:
  const Connection* previous_;
};

std::chrono::milliseconds tick_interval(std::chrono::milliseconds timeout) {
  return std::clamp(timeout / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
}

// poll()'s timeout until `limit`, rounded up so that the wake is not early; at most a second,
// so that a thread without a wake-up descriptor still looks again.
int millis_until(TimePoint limit) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - Clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1000));
}

}  // namespace

// ---- life --------------------------------------------------------------------------------

Connection::Connection(EventQueue& events, ProtocolOptions options)
    : options_(options),
      tick_interval_(tick_interval(options.timeout)),
      events_(events),
      protocol_(events, options) {
  protocol_.set_state_observer(
      [this](ClientProtocol::State state) { ready_ = state == ClientProtocol::State::ready; });
  thread_ = std::thread([this] { run_io(); });
}

Connection::~Connection() {
  close();
  {
    MutexLock lock(driver_);
    stopping_ = true;
  }
  io_wakeup_.signal();
  thread_.join();
  protocol_.set_state_observer(nullptr);  // ready_ dies before the protocol does
}

std::string Connection::close_reason() const {
  MutexLock lock(reason_mutex_);
  return close_reason_;
}

Expected<std::string, ConnectError> Connection::open(const std::string& host, std::uint16_t port,
                                                     std::chrono::milliseconds timeout,
                                                     const std::atomic<bool>* cancelled) {
  std::string where = host + ":" + std::to_string(port);
  auto deadline = Clock::now() + timeout;
  if (!io_wakeup_.valid() || !call_wakeup_.valid())
    return unexpected(ConnectError{"Cannot reach " + where + ": no file descriptor left"});
  auto fd = tcp_connect(host, port, deadline, cancelled);
  if (!fd) return unexpected(ConnectError{"Cannot reach " + where + ": " + fd.error().reason});
  auto stream = TlsStream::connect(*fd, deadline, cancelled);
  if (!stream) {
    if (cancelled && *cancelled) return unexpected(ConnectError{kConnectCancelled});
    if (stream.error().timed_out)
      return unexpected(ConnectError{"Cannot reach " + where + ": " + stream.error().reason});
    return unexpected(
        ConnectError{"The TLS handshake with " + where + " failed: " + stream.error().reason});
  }
  std::string der = stream->peer_certificate();
  if (der.empty()) return unexpected(ConnectError{where + " presented no certificate"});
  {
    MutexLock lock(driver_);
    if (shut_) return unexpected(ConnectError{"The connection was closed"});
    stream_ = std::move(*stream);
    next_tick_ = Clock::now() + tick_interval_;
  }
  io_wakeup_.signal();  // the I/O thread watches the new socket
  return der;
}

LoginOutcome Connection::login(const channel::Hello& hello, const channel::Login& login,
                               std::chrono::milliseconds timeout,
                               const std::atomic<bool>* cancelled) {
  // Outlives this call: the protocol keeps the hook until the session ends.
  auto outcome = std::make_shared<std::optional<LoginOutcome>>();
  Call call(*this, Driver::caller);
  call.start([&](ClientProtocol& p, TimePoint now) {
    p.start(
        hello, login, [outcome](LoginOutcome o) { *outcome = std::move(o); }, now);
  });
  // The protocol times the login out itself; this only guards against a host that never
  // lets its ticks come.
  auto limit = Clock::now() + timeout + 5s;
  auto is_cancelled = [cancelled] { return cancelled && *cancelled; };
  MutexLock lock(driver_);
  drive_until(
      [&] { return outcome->has_value() || is_cancelled(); },
      // A cancel is looked for between polls, so none of them lasts long.
      [&] { return cancelled ? std::min(limit, Clock::now() + kCancelGlance) : limit; });
  if (outcome->has_value()) return std::move(**outcome);
  const char* why = is_cancelled() ? kConnectCancelled : kLoginTimedOut;
  Driving driving(this);
  protocol_.lose(why);
  after_protocol(Clock::now());
  return {false, {}, why};
}

void Connection::post(Op op) {
  if (tls_driving == this) {
    {
      MutexLock lock(queue_mutex_);
      queued_.push_back(std::move(op));
    }
    io_wakeup_.signal();  // in case the drive under way has already run its queue
    return;
  }
  MutexLock lock(driver_);
  run_now(op);
  kick_poller();
}

void Connection::close() {
  if (close_requested_.exchange(true)) return;
  Call call(*this, Driver::caller);
  MutexLock lock(driver_);
  if (!shut_) {
    Driving driving(this);
    closing_ = true;
    protocol_.close("The connection was closed");
    after_protocol(Clock::now());
  }
  kick_poller();  // a call waiting in another thread has just been ended
  // Enough for the last frames to leave and the host to see the end of the stream; its own
  // end tells us it did.
  auto limit = Clock::now() + 2s;
  drive_until([&]() PW_REQUIRES(driver_) { return shut_; },
              [&]() PW_REQUIRES(driver_) {
                return half_closed_ ? std::min(limit, close_deadline_) : limit;
              });
  finish_close();
}

// ---- synchronous calls -------------------------------------------------------------------

Connection::Call::Call(Connection& connection, Driver driver)
    : connection_(connection), driver_(driver) {
  resume();
}

Connection::Call::~Call() {
  pause();
}

void Connection::Call::resume() {
  if (active_ || driver_ == Driver::io_thread) return;
  active_ = true;
  connection_.enter_call();
}

void Connection::Call::pause() {
  if (!active_) return;
  active_ = false;
  connection_.leave_call();
}

void Connection::Call::start(const Op& op) {
  MutexLock lock(connection_.driver_);
  connection_.run_now(op);
  // Whoever polls the socket may now have to wait for it to take the request. The I/O
  // thread has given it up already when this thread drives.
  if (connection_.poller_ == Poller::call || driver_ == Driver::io_thread)
    connection_.kick_poller();
}

Waiter::Wake Connection::Call::wait(Waiter& waiter, std::chrono::milliseconds timeout) {
  // Not under the driver lock: the I/O thread, reading on, takes it again at once.
  if (driver_ == Driver::io_thread) return waiter.wait(timeout);
  MutexLock lock(connection_.driver_);
  bool news = connection_.drive_until([&] { return waiter.news().has_value(); },
                                      [&] { return waiter.deadline(timeout); });
  return news ? *waiter.news() : Waiter::Wake::timed_out;
}

void Connection::enter_call() {
  MutexLock lock(driver_);
  ++calls_;
  // The I/O thread gives the socket up: the call's answer must not wake it.
  if (poller_ == Poller::io) {
    poller_ = Poller::none;
    io_wakeup_.signal();
  }
}

void Connection::leave_call() {
  MutexLock lock(driver_);
  if (--calls_ > 0) return;
  // While calls come one after another the I/O thread looks by itself every millisecond
  // (it watches the socket again once none is under way); only when it has stopped looking
  // must it be woken. Waking it at every call would cost each call a wake-up of its own.
  if (io_dozing_) io_wakeup_.signal();
}

// Called with the lock held. The caller polls the socket itself when nobody else does, else
// waits for the poller's drive to bring its news (or to give the socket up).
bool Connection::drive_until(const std::function<bool()>& done,
                             const std::function<TimePoint()>& deadline) {
  bool met = false;
  for (;;) {
    if (done()) {
      met = true;
      break;
    }
    TimePoint limit = deadline();
    if (Clock::now() >= limit) break;
    if (poller_ != Poller::none || !stream_.is_open() || shut_) {
      turn_.wait_until(driver_, limit);
      continue;
    }
    poller_ = Poller::call;
    pollfd fds[] = {{stream_.fd(), wanted_events(), 0}, {call_wakeup_.fd(), POLLIN, 0}};
    int wait = backlog_ ? 0 : millis_until(std::min(limit, next_tick_));
    driver_.unlock();
    poll(fds, 2, wait);
    driver_.lock();
    poller_ = Poller::none;
    if (fds[1].revents != 0) call_wakeup_.drain();
    Driving driving(this);
    drive(true);
  }
  turn_.notify_all();  // another call may take the socket over
  return met;
}

// ---- the I/O thread ----------------------------------------------------------------------

void Connection::run_io() {
  MutexLock lock(driver_);
  while (!stopping_) {
    bool watch = calls_ == 0 && poller_ == Poller::none && stream_.is_open() && !shut_;
    if (watch) poller_ = Poller::io;
    pollfd fds[] = {{watch ? stream_.fd() : -1, watch ? wanted_events() : short(0), 0},
                    {io_wakeup_.fd(), POLLIN, 0}};
    bool ticking = stream_.is_open() && !shut_;
    TimePoint tick_at = ticking ? next_tick_ : Clock::now() + 1s;
    int wait = watch && backlog_ ? 0 : millis_until(tick_at);
    lock.unlock();
    if (watch || calls_ == 0) {
      poll(fds, 2, wait);
      if (fds[1].revents != 0) io_wakeup_.drain();
    }
    if (!watch) idle_during_calls(tick_at);
    lock.lock();
    bool reader = poller_ == Poller::io;  // else a call took the socket over meanwhile
    if (reader) poller_ = Poller::none;
    if (stopping_) break;
    Driving driving(this);
    // What a call does not read itself, it must hear of: what was written or ended for it.
    if (drive(reader) && !reader) kick_poller();
  }
}

// Without the lock: a call's own drives would otherwise have to wait for it, at every wake
// of this thread as each call begins and ends. For a while it looks every millisecond
// whether the calls have ended; after that it dozes until leave_call() wakes it (or the tick,
// or posted work).
void Connection::idle_during_calls(TimePoint tick_at) {
  TimePoint glance_until = Clock::now() + kGlancing;
  while (calls_ > 0 && Clock::now() < tick_at && !has_queued()) {
    TimePoint now = Clock::now();
    TimePoint until = tick_at;
    if (now < glance_until) {
      until = std::min(tick_at, now + 1ms);
    } else {
      io_dozing_ = true;
      if (calls_ == 0) break;  // the last call ended before it could see the flag
    }
    pollfd fd{io_wakeup_.fd(), POLLIN, 0};
    if (poll(&fd, 1, millis_until(until)) <= 0) continue;
    io_wakeup_.drain();
    // Woken from a doze by a call's end, with the next call under way already: calls are
    // following one another, so it looks by itself again rather than be woken by each.
    if (io_dozing_.exchange(false)) glance_until = Clock::now() + kGlancing;
  }
  io_dozing_ = false;
}

bool Connection::has_queued() {
  MutexLock lock(queue_mutex_);
  return !queued_.empty();
}

// ---- driving -----------------------------------------------------------------------------

// True when it ran something besides reading (posted work, a tick).
// The program hears of the events read here only once what they made the protocol send (a
// listing's next request) is on its way.
bool Connection::drive(bool may_read) {
  struct Held {
    EventQueue& events;
    explicit Held(EventQueue& e) : events(e) { events.hold(); }
    ~Held() { events.release(); }
  } held(events_);
  return drive_once(may_read);
}

bool Connection::drive_once(bool may_read) {
  TimePoint now = Clock::now();
  bool acted = run_queued(now);
  if (may_read && !shut_) read_available(now);
  if (!shut_ && stream_.is_open() && now >= next_tick_) {
    protocol_.tick(now);
    next_tick_ = now + tick_interval_;
    acted = true;
  }
  acted = run_queued(now) || acted;
  after_protocol(now);
  turn_.notify_all();
  return acted;
}

void Connection::run_now(const Op& op) {
  Driving driving(this);
  TimePoint now = Clock::now();
  op(protocol_, now);
  run_queued(now);
  after_protocol(now);
}

bool Connection::run_queued(TimePoint now) {
  std::vector<Op> ops;
  {
    MutexLock lock(queue_mutex_);
    ops.swap(queued_);
  }
  for (const Op& op : ops) op(protocol_, now);
  return !ops.empty();
}

void Connection::read_available(TimePoint now) {
  backlog_ = false;
  read_wants_write_ = false;
  std::size_t total = 0;
  while (!shut_) {
    TlsStream::Io io = stream_.read(read_buffer_.data(), read_buffer_.size());
    switch (io.status) {
      case TlsStream::Status::progress:
        protocol_.feed(read_buffer_.data(), io.bytes, now);
        total += io.bytes;
        if (!io.more) return;
        if (total < kReadBudget) continue;
        backlog_ = true;
        return;
      case TlsStream::Status::want_read:
        return;
      case TlsStream::Status::want_write:
        read_wants_write_ = true;
        return;
      case TlsStream::Status::ended:
        // The host's end of the stream is the answer to our half-close.
        if (closing_) return finish_close();
        protocol_.lose(kLost);
        return;
    }
  }
}

void Connection::after_protocol(TimePoint now) {
  if (protocol_.closed()) {
    MutexLock lock(reason_mutex_);
    close_reason_ = protocol_.close_reason();
  }
  if (shut_) return;
  // Broken, or ended by the host: nothing more is sent.
  if (protocol_.closed() && !closing_) return finish_close();
  write_out(now);
  if (shut_ || !protocol_.closed() || written_ < write_buffer_.size() || half_closed_) return;
  // Without a connection (the handshake never finished) no end of stream would come.
  if (!stream_.is_open()) return finish_close();
  // Half-close: the host reads the end of the stream and closes; its end tells us it did.
  stream_.shutdown_send();
  half_closed_ = true;
  close_deadline_ = now + 1s;
}

void Connection::write_out(TimePoint now) {
  if (!stream_.is_open()) return;
  while (!shut_) {
    if (written_ == write_buffer_.size()) {
      write_buffer_.clear();
      written_ = 0;
      auto out = protocol_.next_output(now);
      if (!out || out->empty()) return;
      write_buffer_ = std::move(*out);
    }
    TlsStream::Io io =
        stream_.write(write_buffer_.data() + written_, write_buffer_.size() - written_);
    switch (io.status) {
      case TlsStream::Status::progress:
        written_ += io.bytes;
        continue;
      case TlsStream::Status::want_read:
      case TlsStream::Status::want_write:
        return;
      case TlsStream::Status::ended:
        if (!closing_) protocol_.lose(kLost);
        {
          MutexLock lock(reason_mutex_);
          close_reason_ = protocol_.close_reason();
        }
        return finish_close();
    }
  }
}

short Connection::wanted_events() const {
  bool writing = written_ < write_buffer_.size() || read_wants_write_;
  return static_cast<short>(POLLIN | (writing ? POLLOUT : 0));
}

void Connection::kick_poller() {
  if (poller_ == Poller::io)
    io_wakeup_.signal();
  else if (poller_ == Poller::call)
    call_wakeup_.signal();
}

void Connection::finish_close() {
  if (shut_) return;
  shut_ = true;
  ready_ = false;
  stream_.close();
  write_buffer_.clear();
  written_ = 0;
  backlog_ = false;
  // A thread in poll() on the closed socket would not notice by itself.
  kick_poller();
  turn_.notify_all();
}

}  // namespace pw::clientlib
