// One client's session on its connection's I/O thread, without sockets: bytes from the client
// go in; frames for the client, the decision to close and the frames for the module come out
// through a SessionPeer. The connection that owns the TLS stream drives it; tests and the
// fuzzer drive it directly.
//
// It reads the frames, takes the hello and the login, answers the requests the host answers
// itself (through the front desk, on the desk's thread), keeps the deadlines, and hands every
// other frame of a logged-in session to the module thread's side of the session
// (ModuleSession) in batches. Neither the login nor those requests reach the module thread.
// A ping is answered here until the session has sent the module anything; after that it goes
// to the module's side too, so that its pong follows everything sent before it.
//
// Nothing is served before a successful login: before it, a frame other than hello and then
// login closes the session, and frames that arrive while a login is being checked wait (a
// few: more closes the session). While a login waits for its check the client is still read
// from, so that one that goes away is noticed and its check dropped, and a deadline still
// runs.
//
// Everything here runs on the thread of the loop it was made with; the desk's verdicts come
// back through that thread's queue.
#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/host_limits.h"
#include "net/batch_queue.h"
#include "net/front_desk.h"
#include "net/log_limiter.h"
#include "net/server_options.h"
#include "penwright/channel/frames.h"
#include "penwright/channel/messages.h"

namespace pw::host::net {

inline constexpr const char* kLoginFailed = "Login failed: unknown user or wrong password";
inline constexpr const char* kAccountRemoved = "The account was removed";
inline constexpr const char* kPasswordChanged = "The account's password was changed";
inline constexpr const char* kSessionShutdown = "Session shutdown";
inline constexpr const char* kLoginBusy = "The host is busy: try again later";
// Followed by the limit and kTooManySessionsEnd.
inline constexpr const char* kTooManySessions = "The host allows ";
inline constexpr const char* kTooManySessionsEnd = " sessions of one user at once: end one first";

// The largest frame a client may send before its login is answered: a hello or a login.
inline constexpr std::uint32_t kMaxFrameBeforeLogin = 4096;

// A frame for the module thread's side: a request already read, or any other frame as it came.
using ModuleFrame = std::variant<channel::RequestMessage, channel::Frame>;

struct ModuleBatch {
  // In a session's first batch: the account's id as the host keeps it, and its password's
  // stamp when it logged in.
  std::string user;
  std::string password_stamp;
  std::vector<ModuleFrame> frames;
  std::size_t bytes = 0;  // what the frames took on the wire
  // A frame already sent, emptied, for the module's side to build an answer in: so an answer
  // is made and freed on the connection's thread (see SessionLink).
  std::string spare_frame;
};

// Whether `buffer` has room of its own (an empty string has only what fits in itself).
inline bool has_room(const std::string& buffer) {
  return buffer.capacity() > std::string().capacity();
}

// Keeps the frame just `written` as the connection's `spare`, emptied, unless the spare has
// room already or the frame's room is over `max_bytes`: a connection holds at most one spare,
// of bounded size.
inline void keep_as_spare(std::string& spare, std::string& written, std::size_t max_bytes) {
  if (has_room(spare) || written.capacity() > max_bytes) return;
  spare = std::move(written);
  spare.clear();
}

class SessionPeer {
 public:
  virtual ~SessionPeer() = default;
  virtual void send(std::string frame) = 0;
  // Frames already sent are still delivered; nothing more is read.
  virtual void close() = 0;
  // Frames for the module thread's side of the session, in order.
  virtual void to_module(ModuleBatch batch) = 0;
  // The session takes input again after it held some back (see wants_input).
  virtual void read_on() = 0;
  // When the client last took a frame of a file sent to it; none before the first.
  virtual std::optional<std::chrono::steady_clock::time_point> file_taken_at() const = 0;
  // The login succeeded.
  virtual void logged_in() {}
};

// What all sessions share.
struct SessionContext {
  FrontDesk& desk;
  const HostLimits& limits;
  ServerTimeouts timeouts;
  // For what connections that have not logged in do.
  LogLimiter& peer_log;
};

class SessionProtocol : public std::enable_shared_from_this<SessionProtocol> {
 public:
  // `queue` brings jobs to `loop`'s thread, the session's own.
  SessionProtocol(SessionContext& context, SessionPeer& peer, BatchQueue& queue,
                  std::string address);
  ~SessionProtocol();
  SessionProtocol(const SessionProtocol&) = delete;
  SessionProtocol& operator=(const SessionProtocol&) = delete;

  // The TLS handshake is done: the hello is due.
  void start();
  void receive(const void* data, std::size_t size);
  // false while host requests wait for more than a few of their answers, and once closing.
  bool wants_input() const;
  // The host stops, or the module's side ends the session: the client is told, then the
  // session closes.
  void stop(std::string_view message = kSessionShutdown);
  // The connection closes (the module's side closed it): nothing more is sent or handled.
  void closing();
  // The connection is gone.
  void closed();
  bool logged_in() const { return state_ == State::ready; }

 private:
  enum class State { hello, login, checking, ready, closed };

  void process();
  void handle(channel::Frame& frame);
  void handle_hello(const channel::Frame& frame);
  void handle_login(const channel::Frame& frame);
  void login_checked(FrontDesk::LoginVerdict verdict);
  void login_refused_busy();
  void handle_served(channel::Frame& frame);
  void handle_request(channel::Frame& frame);
  void host_answered(std::uint32_t id, std::size_t bytes, FrontDesk::RequestVerdict verdict);
  void forward(ModuleFrame frame, std::size_t bytes);
  void flush_to_module();
  template <class T, class F>
  std::function<void(T)> back_here(F&& then);
  void send(std::string frame);
  void arm_deadline(std::chrono::milliseconds after, const char* waiting_for);
  void arm_idle_deadline();
  void fail(const std::string& why);
  void close();
  void end_session();

  SessionContext& context_;
  SessionPeer* peer_;
  BatchQueue& queue_;
  std::string address_;
  State state_ = State::hello;
  channel::FrameDecoder decoder_{kMaxFrameBeforeLogin};
  std::deque<channel::Frame> inbox_;  // frames that wait for the login's check
  std::size_t inbox_bytes_ = 0;
  ModuleBatch batch_;  // frames for the module, sent once the bytes read are handled
  // Host requests whose answers are on their way from the desk, and their bytes.
  std::size_t at_desk_ = 0;
  std::size_t at_desk_bytes_ = 0;
  asio::steady_timer deadline_;
  // When a logged-in session last sent a frame: the idle deadline is checked against it when
  // the timer fires, so a busy session does not re-arm the timer for every frame.
  std::chrono::steady_clock::time_point last_activity_;
  std::shared_ptr<FrontDesk::Seat> seat_ = std::make_shared<FrontDesk::Seat>();
  std::string user_;
  std::string password_stamp_;
  bool module_told_ = false;  // of the account
  std::string login_token_;   // the token of a token login being checked
  std::string token_;         // the token this session logged in with or was given
};

}  // namespace pw::host::net
