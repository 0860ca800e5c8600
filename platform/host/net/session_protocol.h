// One client's session, without sockets: bytes from the client go in, frames for the client
// and the decision to close come out through a SessionPeer. The connection that owns the TLS
// stream drives it; tests and the fuzzer drive it directly.
//
// Nothing is served before a successful login: before it, a frame other than hello and then
// login closes the session, and frames that arrive while a login is being checked wait (a
// few: more closes the session). While a login waits for its check the client is still read
// from, so that one that goes away is noticed and its check dropped, and a deadline still
// runs.
#pragma once

#include <asio/steady_timer.hpp>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/host.h"
#include "net/authenticator.h"
#include "net/channel_upload.h"
#include "net/file_sender.h"
#include "net/listing_stream.h"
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

class SessionPeer {
 public:
  virtual ~SessionPeer() = default;
  virtual void send(std::string frame) = 0;
  // Frames already sent are still delivered; nothing more is read.
  virtual void close() = 0;
  // The session takes input again after it held some back (see wants_input).
  virtual void resume_input() = 0;
  // The chunks and the end of a file whose answer frame was sent last: the peer takes them
  // from `file` and calls the session's file_sent() once it has taken the last one.
  virtual void send_file(std::shared_ptr<FileReadAhead> file) = 0;
  // The login succeeded.
  virtual void logged_in() {}
};

// What all sessions share.
struct SessionContext {
  Host& host;
  std::shared_ptr<Authenticator> logins;
  ServerTimeouts timeouts;
  // For what connections that have not logged in do.
  LogLimiter peer_log;
  // The sessions logged in, by the account's id as the host keeps it.
  std::map<std::string, std::size_t, std::less<>> sessions_per_user;
};

class SessionProtocol : public std::enable_shared_from_this<SessionProtocol> {
 public:
  SessionProtocol(SessionContext& context, SessionPeer& peer, std::string address);
  ~SessionProtocol();
  SessionProtocol(const SessionProtocol&) = delete;
  SessionProtocol& operator=(const SessionProtocol&) = delete;

  // The TLS handshake is done: the hello is due.
  void start();
  void receive(const void* data, std::size_t size);
  // false while received frames wait to be handled (but for a login check), and once closing.
  bool wants_input() const;
  // The peer took the last frame of `file` (see SessionPeer::send_file).
  void file_sent(const FileReadAhead* file);
  // The host stops: the client is told, then the session closes.
  void stop(std::string_view message = kSessionShutdown);
  // The connection is gone.
  void closed();
  bool logged_in() const { return state_ == State::ready; }

 private:
  enum class State { hello, login, checking, ready, closed };

  void process();
  void handle(const channel::Frame& frame);
  void handle_hello(const channel::Frame& frame);
  void handle_login(const channel::Frame& frame);
  void login_checked(LoginOutcome outcome);
  void login_refused_busy();
  bool user_has_room(const std::string& user);
  void drop_login_check();
  void handle_served(const channel::Frame& frame);
  void handle_request(channel::RequestMessage request);
  bool account_current();
  Answer host_answer(const channel::RequestMessage& request);
  void handle_listing(const channel::Frame& frame);
  void handle_grant(const channel::Frame& frame);
  void submit_step(Request request, AnswerHandler on_answer);
  void handle_chunk(const channel::Frame& frame);
  void writer_has_room();
  void handle_end(const channel::Frame& frame);
  void handle_cancel(const channel::Frame& frame);
  std::shared_ptr<ChannelUpload> make_upload(std::uint32_t id, std::uint64_t size);
  void deliver(std::uint32_t id, const Answer& answer);
  void pump_files();
  std::size_t transfers() const;
  channel::AnswerMessage too_many_transfers(std::uint32_t id);
  void send(std::string frame);
  void arm_deadline(std::chrono::milliseconds after, const char* waiting_for);
  void arm_idle_deadline();
  void fail(const std::string& why);
  void close();
  void end_session();

  SessionContext& context_;
  SessionPeer* peer_;
  std::string address_;
  State state_ = State::hello;
  channel::FrameDecoder decoder_{kMaxFrameBeforeLogin};
  std::deque<channel::Frame> inbox_;
  std::size_t inbox_bytes_ = 0;
  asio::steady_timer deadline_;
  // When a logged-in session last sent a frame or was sent a file frame: the idle deadline is
  // checked against it when the timer fires, so a busy session does not re-arm the timer for
  // every frame.
  std::chrono::steady_clock::time_point last_activity_;
  std::shared_ptr<Session> session_;
  std::string counted_user_;               // whose count of sessions this one is in
  Authenticator::Ticket login_check_ = 0;  // the password check of the login under way
  std::string login_token_;                // the token of a token login being checked
  std::string token_;                      // the token this session logged in with or was given
  std::map<std::uint32_t, std::shared_ptr<ChannelUpload>> uploads_;
  FileSender files_;
  ListingStreams listings_;
  // An upload's chunks wait to be written beyond their bound: the frames after are held.
  bool waiting_for_writer_ = false;
};

}  // namespace pw::host::net
