/*
 * Turns a client's bytes into frames, queues them in an inbox and handles them one by one
 * according to the session's state: hello, login, checking, ready, with a failed check leading
 * back to login and closed reachable from each. receive() and a login's verdict both lead to
 * process(), which empties the inbox as far as the state allows and then passes the gathered batch
 * to the peer. A single timer serves the hello, login, check and idle deadlines, so arming one
 * replaces the last. Timer and desk callbacks hold weak pointers, so a shared_ptr must own the
 * session before start().
 */
#include "net/session_protocol.h"

#include <algorithm>
#include <functional>

#include "net/host_requests.h"
#include "net/log_text.h"
#include "net/wire_answer.h"
#include "penwright/base/log.h"

namespace pw::host::net {

using channel::FrameType;

namespace {

// What a client may send before its login is answered: the login and a few frames after it.
constexpr std::size_t kMaxWaitingBeforeLogin = 64 * 1024;
// Host requests of one session whose answers the desk has not given yet: beyond them the
// session reads no more until they come.
constexpr std::size_t kMaxAtDesk = 16;
// Looked at before more input is read, not for each request, so requests already received may take
// the sum past it.
constexpr std::size_t kMaxAtDeskBytes = 64 * 1024;

// The header counts too, so that frames with an empty payload still use up the byte limits.
std::size_t wire_size(const channel::Frame& frame) {
  return frame.payload.size() + channel::kHeaderSize;
}

}  // namespace

SessionProtocol::SessionProtocol(SessionContext& context, SessionPeer& peer, BatchQueue& queue,
                                 std::string address)
    : context_(context),
      peer_(&peer),
      queue_(queue),
      address_(std::move(address)),
      deadline_(queue.loop()) {}

SessionProtocol::~SessionProtocol() {
  end_session();
}

// The desk answers on its own thread: its verdict comes back here through this thread's queue,
// to a session that may have gone meanwhile.
template <class T, class F>
std::function<void(T)> SessionProtocol::back_here(F&& then) {
  // The queue is captured by reference and must outlive every answer still due. The session is
  // locked only inside the job, so the desk's thread never holds what could be its last reference.
  return [&queue = queue_, self = weak_from_this(), then = std::forward<F>(then)](T value) {
    queue.push([self, then, value = std::move(value)]() mutable {
      if (auto me = self.lock()) then(*me, std::move(value));
    });
  };
}

void SessionProtocol::start() {
  arm_deadline(context_.timeouts.hello, "hello");
}

void SessionProtocol::receive(const void* data, std::size_t size) {
  if (state_ == State::closed) return;
  auto frames = decoder_.feed(data, size);
  if (!frames) return fail(frames.error().message);
  for (auto& frame : *frames) {
    inbox_bytes_ += wire_size(frame);
    inbox_.push_back(std::move(frame));
  }
  // The frames of this read count before any of them is handled: with 60000 bytes waiting, a read
  // of 6000 more makes 66000, over 65536, and closes the session.
  if (state_ != State::ready && inbox_bytes_ > kMaxWaitingBeforeLogin)
    return fail("more than " + std::to_string(kMaxWaitingBeforeLogin) +
                " bytes before its login was answered");
  process();
}

// receive() does not check this: whoever reads from the client has to ask first. With 15 requests
// at the desk input goes on, with 16 it stops.
bool SessionProtocol::wants_input() const {
  return state_ != State::closed && at_desk_ < kMaxAtDesk && at_desk_bytes_ < kMaxAtDeskBytes;
}

void SessionProtocol::stop(std::string_view message) {
  if (state_ == State::closed) return;
  // Must come before close(), since send() drops everything once the state is closed.
  send(channel::encode(channel::Shutdown{std::string(message)}));
  close();
}

void SessionProtocol::closed() {
  peer_ = nullptr;
  state_ = State::closed;
  end_session();
}

// ---- Frames in order --------------------------------------------------------------------

void SessionProtocol::process() {
  // handle_login() sets checking, which stops the loop and leaves the frames behind the login in
  // the inbox until login_checked() calls process() again.
  while (!inbox_.empty() && state_ != State::checking && state_ != State::closed) {
    // Moved out before it is handled: a frame that closes the session makes closing() clear the
    // inbox, which would destroy a frame still inside it.
    channel::Frame frame = std::move(inbox_.front());
    inbox_.pop_front();
    inbox_bytes_ -= wire_size(frame);
    handle(frame);
  }
  flush_to_module();
}

void SessionProtocol::handle(channel::Frame& frame) {
  switch (state_) {
    case State::hello:
      if (frame.type == FrameType::hello) return handle_hello(frame);
      break;
    case State::login:
      if (frame.type == FrameType::login) return handle_login(frame);
      break;
    case State::ready:
      return handle_served(frame);
    case State::checking:
    case State::closed:
      return;
  }
  // Also met by a second hello, as the state is login by then.
  fail(std::string("a ") + frame_name(frame.type) + " frame before the login");
}

void SessionProtocol::handle_hello(const channel::Frame& frame) {
  auto hello = channel::decode_hello(frame.payload);
  if (!hello) return fail(hello.error().message);
  if (hello->version != channel::kProtocolVersion) {
    log::info("client " + address_ + " speaks protocol version " + std::to_string(hello->version));
    send(channel::encode(channel::Shutdown{"The host speaks protocol version " +
                                           std::to_string(channel::kProtocolVersion)}));
    return close();
  }
  // A good hello gets no answer, so the client may send its login right behind it.
  state_ = State::login;
  arm_deadline(context_.timeouts.login, "the login");
}

void SessionProtocol::handle_login(const channel::Frame& frame) {
  auto login = channel::decode_login(frame.payload);
  if (!login) return fail(login.error().message);
  state_ = State::checking;
  // A check that waits too long (a throttled address or account, a full queue) is given up,
  // as the client would give up on it.
  deadline_.expires_after(context_.timeouts.check);
  // Cancelling cannot call back a wait that has already run out, so the state is tested as well: a
  // verdict handled just before has moved it on from checking.
  deadline_.async_wait([self = weak_from_this()](const asio::error_code& ec) {
    auto me = self.lock();
    if (ec || !me || me->state_ != State::checking) return;
    me->context_.desk.drop_login(me->seat_);
    me->login_refused_busy();
  });
  // Copied now, because the login is moved to the desk below.
  login_token_ = login->method == channel::Login::Method::token ? login->secret : "";
  context_.desk.login(
      seat_, std::move(*login), address_,
      back_here<FrontDesk::LoginVerdict>([](SessionProtocol& me, FrontDesk::LoginVerdict verdict) {
        me.login_checked(std::move(verdict));
      }));
}

void SessionProtocol::login_refused_busy() {
  context_.peer_log.info("busy", "refused a login from " + address_ + ": the host is busy");
  send(channel::encode(channel::LoginResult{false, kLoginBusy, "", ""}));
  close();
}

void SessionProtocol::login_checked(FrontDesk::LoginVerdict verdict) {
  // The check may have run out of time, or the connection closed, while the verdict was on its
  // way.
  if (state_ != State::checking) return;
  deadline_.cancel();
  // Taken out whatever the verdict, so that the token of a refused login does not stay with the
  // session.
  std::string token = std::exchange(login_token_, "");
  using Kind = FrontDesk::LoginVerdict::Kind;
  switch (verdict.kind) {
    case Kind::busy:
      return login_refused_busy();
    case Kind::too_many_sessions: {
      std::size_t limit = context_.limits.sessions_per_user;
      context_.peer_log.info("sessions", "refused a login of " + log_text(verdict.user) + " from " +
                                             address_ + ": " + std::to_string(limit) +
                                             " sessions already");
      send(channel::encode(channel::LoginResult{
          false, kTooManySessions + std::to_string(limit) + kTooManySessionsEnd, "", ""}));
      return close();
    }
    case Kind::failed:
      // The client may try again on the same connection, with a new deadline. Frames that waited
      // behind the failed login are now handled in the login state: another login is checked,
      // while a request closes the session.
      state_ = State::login;
      send(channel::encode(channel::LoginResult{false, kLoginFailed, "", ""}));
      arm_deadline(context_.timeouts.login, "the login");
      break;
    case Kind::ok:
      state_ = State::ready;
      user_ = verdict.user;
      password_stamp_ = std::move(verdict.password_stamp);
      decoder_.set_max_payload(channel::kMaxPayload);
      // A token the desk gives replaces the one logged in with; with neither, token_ is empty and
      // a later forget_token does nothing. It is copied, as the result below sends it too.
      token_ = verdict.token.empty() ? std::move(token) : verdict.token;
      send(channel::encode(channel::LoginResult{true, "", verdict.user, verdict.token}));
      last_activity_ = std::chrono::steady_clock::now();
      arm_idle_deadline();
      if (peer_) peer_->logged_in();
      break;
  }
  process();
}

// ---- A logged-in session ------------------------------------------------------------------

void SessionProtocol::handle_served(channel::Frame& frame) {
  last_activity_ = std::chrono::steady_clock::now();
  switch (frame.type) {
    case FrameType::request:
      return handle_request(frame);
    case FrameType::listing:
    case FrameType::grant:
    case FrameType::chunk:
    case FrameType::end:
    case FrameType::cancel: {
      // Measured before the call: within one call the frame could be moved away before its size is
      // read.
      std::size_t bytes = wire_size(frame);
      return forward(std::move(frame), bytes);
    }
    case FrameType::ping: {
      if (auto empty = channel::decode_empty(frame.payload); !empty)
        return fail(empty.error().message);
      // A pong follows whatever was sent before its ping: once the module's side has work of
      // this session, the ping goes there too.
      std::size_t bytes = wire_size(frame);
      // The batch test covers a ping read together with the session's first chunk, when the flush
      // that sets module_told_ is still to come.
      if (module_told_ || !batch_.frames.empty()) return forward(std::move(frame), bytes);
      return send(channel::encode_frame(FrameType::pong, ""));
    }
    case FrameType::forget_token:
      if (auto empty = channel::decode_empty(frame.payload); !empty)
        return fail(empty.error().message);
      if (!token_.empty()) context_.desk.forget(std::exchange(token_, ""));
      return;
    default:
      return fail(std::string("an unexpected ") + frame_name(frame.type) + " frame");
  }
}

// The module's requests go to the module thread; the host's own go to the desk, and their
// answers may overtake answers of the module's requests sent before them.
void SessionProtocol::handle_request(channel::Frame& frame) {
  std::size_t bytes = wire_size(frame);
  auto request = channel::decode_request(frame.payload);
  if (!request) return fail(request.error().message);
  if (!is_host_request(request->text)) return forward(std::move(*request), bytes);
  std::uint32_t id = request->id;
  // The callback carries the same id and size, so the answer names its request and host_answered()
  // takes off exactly what is added here.
  ++at_desk_;
  at_desk_bytes_ += bytes;
  context_.desk.request(seat_, std::move(*request),
                        back_here<FrontDesk::RequestVerdict>(
                            [id, bytes](SessionProtocol& me, FrontDesk::RequestVerdict verdict) {
                              me.host_answered(id, bytes, std::move(verdict));
                            }));
}

void SessionProtocol::host_answered(std::uint32_t id, std::size_t bytes,
                                    FrontDesk::RequestVerdict verdict) {
  // Noted before the counts drop, so that read_on() is called only when this answer makes the
  // difference: from 16 requests to 15, not from 10 to 9.
  bool held = !wants_input();
  --at_desk_;
  at_desk_bytes_ -= bytes;
  switch (verdict.account) {
    case AccountCheck::current:
      send(answer_frame(id, verdict.answer));
      break;
    case AccountCheck::removed:
      return stop(kAccountRemoved);
    case AccountCheck::password_changed:
      return stop(kPasswordChanged);
  }
  if (held && wants_input() && peer_) peer_->read_on();
}

// Only gathers: the frames leave when process() flushes after its loop.
void SessionProtocol::forward(ModuleFrame frame, std::size_t bytes) {
  batch_.frames.push_back(std::move(frame));
  batch_.bytes += bytes;
}

void SessionProtocol::flush_to_module() {
  if (batch_.frames.empty() || !peer_ || state_ == State::closed) return;
  if (!std::exchange(module_told_, true)) {
    batch_.user = user_;
    batch_.password_stamp = password_stamp_;
  }
  peer_->to_module(std::exchange(batch_, ModuleBatch{}));
}

// ---- Sending, deadlines and the end ------------------------------------------------------

void SessionProtocol::send(std::string frame) {
  if (peer_ && state_ != State::closed) peer_->send(std::move(frame));
}

// A new expiry ends the earlier wait with an error, and its handler then does nothing. Only the
// pointer waiting_for is kept, so it must outlive the timer, as a string literal does.
void SessionProtocol::arm_deadline(std::chrono::milliseconds after, const char* waiting_for) {
  deadline_.expires_after(after);
  deadline_.async_wait([self = weak_from_this(), waiting_for](const asio::error_code& ec) {
    auto me = self.lock();
    if (ec || !me || me->state_ == State::closed) return;
    me->context_.peer_log.info(
        "no login", "closing the session of " + me->address_ + ": no " + waiting_for + " in time");
    me->close();
  });
}

void SessionProtocol::arm_idle_deadline() {
  deadline_.expires_at(last_activity_ + context_.timeouts.idle);
  deadline_.async_wait([self = weak_from_this()](const asio::error_code& ec) {
    auto me = self.lock();
    if (ec || !me || me->state_ == State::closed) return;
    // A file on its way counts as activity, also when the client sends nothing meanwhile, as
    // long as the client reads it.
    if (auto taken = me->peer_ ? me->peer_->file_taken_at() : std::nullopt)
      me->last_activity_ = std::max(me->last_activity_, *taken);
    // With an idle limit of 10 minutes and a last frame at minute 7, the timer fires at minute 10
    // and is set again for minute 17.
    if (std::chrono::steady_clock::now() < me->last_activity_ + me->context_.timeouts.idle)
      return me->arm_idle_deadline();
    log::info("closing the session of " + me->address_ + ": no frame in time");
    me->close();
  });
}

void SessionProtocol::fail(const std::string& why) {
  std::string line = "closing the session of " + address_ + ": " + log_text(why);
  // Read before close() changes the state, which decides between the plain log and the limited
  // one.
  if (state_ == State::ready)
    log::info(line);
  else
    context_.peer_log.info("bad before login", std::move(line));
  close();
}

void SessionProtocol::closing() {
  if (state_ == State::closed) return;
  state_ = State::closed;
  inbox_.clear();
  // Frames gathered but not flushed are dropped: a chunk followed by a bad frame in the same read
  // never reaches the module.
  batch_ = {};
  end_session();
}

void SessionProtocol::close() {
  if (state_ == State::closed) return;
  // The state is closed before the peer hears of it, so a peer that calls closing() in return
  // finds nothing left to do.
  closing();
  if (peer_) peer_->close();
}

// The desk lets the session go: a login under way is dropped, and the session no longer
// counts among its user's.
void SessionProtocol::end_session() {
  deadline_.cancel();
  // The destructor, closing() and closed() all come here; emptying the seat makes sure the desk is
  // told once.
  if (seat_) context_.desk.leave(std::exchange(seat_, nullptr));
}

}  // namespace pw::host::net
