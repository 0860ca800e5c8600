#include "net/session_protocol.h"

#include <algorithm>
#include <asio/post.hpp>

#include "net/host_requests.h"
#include "net/log_text.h"
#include "net/wire_answer.h"
#include "penwright/base/log.h"

namespace pw::host::net {

using channel::FrameType;

namespace {

// What a client may send before its login is answered: the login and a few frames after it.
constexpr std::size_t kMaxWaitingBeforeLogin = 64 * 1024;

}  // namespace

SessionProtocol::SessionProtocol(SessionContext& context, SessionPeer& peer, std::string address)
    : context_(context),
      peer_(&peer),
      address_(std::move(address)),
      deadline_(context.host.loop()),
      listings_({[this](Request request, AnswerHandler on_answer) {
                   submit_step(std::move(request), std::move(on_answer));
                 },
                 [this](std::function<void()> job) { asio::post(context_.host.loop(), job); },
                 [this](std::string frame) { send(std::move(frame)); }}) {}

SessionProtocol::~SessionProtocol() {
  end_session();
}

void SessionProtocol::start() {
  arm_deadline(context_.timeouts.hello, "hello");
}

void SessionProtocol::receive(const void* data, std::size_t size) {
  if (state_ == State::closed) return;
  auto frames = decoder_.feed(data, size);
  if (!frames) return fail(frames.error().message);
  for (auto& frame : *frames) {
    inbox_bytes_ += frame.payload.size() + channel::kHeaderSize;
    inbox_.push_back(std::move(frame));
  }
  if (state_ != State::ready && inbox_bytes_ > kMaxWaitingBeforeLogin)
    return fail("more than " + std::to_string(kMaxWaitingBeforeLogin) +
                " bytes before its login was answered");
  process();
}

bool SessionProtocol::wants_input() const {
  return state_ != State::closed &&
         (state_ == State::checking || (inbox_.empty() && !waiting_for_writer_));
}

void SessionProtocol::file_sent(const FileReadAhead* file) {
  if (state_ == State::closed || !files_.sent(file)) return;
  last_activity_ = std::chrono::steady_clock::now();
  pump_files();
}

void SessionProtocol::stop(std::string_view message) {
  if (state_ == State::closed) return;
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
  while (!inbox_.empty() && !waiting_for_writer_ && state_ != State::checking &&
         state_ != State::closed) {
    channel::Frame frame = std::move(inbox_.front());
    inbox_.pop_front();
    inbox_bytes_ -= frame.payload.size() + channel::kHeaderSize;
    handle(frame);
  }
}

void SessionProtocol::handle(const channel::Frame& frame) {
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
  deadline_.async_wait([self = weak_from_this()](const asio::error_code& ec) {
    auto me = self.lock();
    if (ec || !me || me->state_ != State::checking) return;
    me->drop_login_check();
    me->login_refused_busy();
  });
  login_token_ = login->method == channel::Login::Method::token ? login->secret : "";
  login_check_ =
      context_.logins->check(*login, address_, [self = weak_from_this()](LoginOutcome outcome) {
        if (auto me = self.lock()) me->login_checked(std::move(outcome));
      });
}

void SessionProtocol::drop_login_check() {
  if (auto ticket = std::exchange(login_check_, 0)) context_.logins->cancel(ticket);
}

void SessionProtocol::login_refused_busy() {
  context_.peer_log.info("busy", "refused a login from " + address_ + ": the host is busy");
  send(channel::encode(channel::LoginResult{false, kLoginBusy, "", ""}));
  close();
}

// A user beyond the bound of sessions is told so, and the session closes.
bool SessionProtocol::user_has_room(const std::string& user) {
  std::size_t limit = context_.host.limits().sessions_per_user;
  auto it = context_.sessions_per_user.find(user);
  if (it == context_.sessions_per_user.end() || it->second < limit) return true;
  context_.peer_log.info("sessions", "refused a login of " + user + " from " + address_ + ": " +
                                         std::to_string(limit) + " sessions already");
  send(channel::encode(channel::LoginResult{
      false, kTooManySessions + std::to_string(limit) + kTooManySessionsEnd, "", ""}));
  close();
  return false;
}

void SessionProtocol::login_checked(LoginOutcome outcome) {
  if (state_ != State::checking) return;
  login_check_ = 0;
  deadline_.cancel();
  if (outcome.busy) {
    login_token_.clear();
    return login_refused_busy();
  }
  if (outcome.ok && !user_has_room(outcome.user)) {
    login_token_.clear();
    return;
  }
  if (outcome.ok) {
    auto session = context_.host.open_session(outcome.user);
    if (session) session_ = std::move(*session);
  }
  if (session_) {
    ++context_.sessions_per_user[outcome.user];
    counted_user_ = outcome.user;
    state_ = State::ready;
    decoder_.set_max_payload(channel::kMaxPayload);
    token_ = outcome.token.empty() ? std::move(login_token_) : outcome.token;
    send(channel::encode(channel::LoginResult{true, "", outcome.user, outcome.token}));
    last_activity_ = std::chrono::steady_clock::now();
    arm_idle_deadline();
    if (peer_) peer_->logged_in();
  } else {
    state_ = State::login;
    send(channel::encode(channel::LoginResult{false, kLoginFailed, "", ""}));
    arm_deadline(context_.timeouts.login, "the login");
  }
  login_token_.clear();
  process();
  if (wants_input() && peer_) peer_->resume_input();
}

// ---- A logged-in session ------------------------------------------------------------------

void SessionProtocol::handle_served(const channel::Frame& frame) {
  last_activity_ = std::chrono::steady_clock::now();
  switch (frame.type) {
    case FrameType::request: {
      auto request = channel::decode_request(frame.payload);
      if (!request) return fail(request.error().message);
      return handle_request(std::move(*request));
    }
    case FrameType::listing:
      return handle_listing(frame);
    case FrameType::grant:
      return handle_grant(frame);
    case FrameType::chunk:
      return handle_chunk(frame);
    case FrameType::end:
      return handle_end(frame);
    case FrameType::cancel:
      return handle_cancel(frame);
    case FrameType::ping:
      if (auto empty = channel::decode_empty(frame.payload); !empty)
        return fail(empty.error().message);
      return send(channel::encode_frame(FrameType::pong, ""));
    case FrameType::forget_token:
      if (auto empty = channel::decode_empty(frame.payload); !empty)
        return fail(empty.error().message);
      if (!token_.empty()) context_.logins->forget(std::exchange(token_, ""));
      return;
    default:
      return fail(std::string("an unexpected ") + frame_name(frame.type) + " frame");
  }
}

void SessionProtocol::handle_request(channel::RequestMessage request) {
  std::uint32_t id = request.id;
  if (uploads_.count(id) || files_.has(id) || listings_.has(id))
    return fail("request id " + std::to_string(id) + " is still in use");
  if (!account_current()) return;
  if (is_host_request(request.text))
    return send(channel::encode(wire_answer(id, host_answer(request))));
  bool put = request.kind == channel::RequestMessage::Kind::put;
  if (put && request.upload_size && transfers() >= context_.host.limits().transfers_per_session)
    return send(channel::encode(too_many_transfers(id)));
  Request host_request{std::move(request.app),  put ? RequestKind::put : RequestKind::query,
                       std::move(request.tag),  std::move(request.text),
                       std::move(request.data), nullptr};
  if (put && request.upload_size) host_request.upload = make_upload(id, *request.upload_size);
  context_.host.submit(session_, std::move(host_request),
                       [self = weak_from_this(), id](const Answer& answer) {
                         if (auto me = self.lock()) me->deliver(id, answer);
                       });
}

// The account may have changed since the login: a removed account or a changed password ends
// the session.
bool SessionProtocol::account_current() {
  switch (context_.host.check_account(*session_)) {
    case AccountCheck::current:
      return true;
    case AccountCheck::removed:
      stop(kAccountRemoved);
      return false;
    case AccountCheck::password_changed:
      stop(kPasswordChanged);
      return false;
  }
  return false;
}

Answer SessionProtocol::host_answer(const channel::RequestMessage& request) {
  const HostLimits& limits = context_.host.limits();
  return answer_host_request(context_.host.users(),
                             {limits.records_per_user, limits.record_bytes_per_user},
                             session_->user_id(), request);
}

void SessionProtocol::handle_listing(const channel::Frame& frame) {
  auto start = channel::decode_listing(frame.payload);
  if (!start) return fail(start.error().message);
  std::uint32_t id = start->id;
  if (uploads_.count(id) || files_.has(id) || listings_.has(id))
    return fail("request id " + std::to_string(id) + " is still in use");
  if (!account_current()) return;
  std::size_t limit = context_.host.limits().listings_per_session;
  if (listings_.running() >= limit) {
    context_.peer_log.info("listings", "refused a listing of " + session_->user_id() + " from " +
                                           address_ + ": " + std::to_string(limit) + " running");
    channel::AnswerMessage refused = rejection(id);
    refused.text = "The host allows " + std::to_string(limit) +
                   " listings under way in one session: wait for one to end";
    return send(channel::encode(refused));
  }
  listings_.start(*start);
}

void SessionProtocol::handle_grant(const channel::Frame& frame) {
  auto grant = channel::decode_grant(frame.payload);
  if (!grant) return fail(grant.error().message);
  listings_.grant(*grant);
}

// A listing's step, checked and served as the client's own request would be; the requests
// the host answers itself never reach a module.
void SessionProtocol::submit_step(Request request, AnswerHandler on_answer) {
  if (state_ != State::ready || !account_current()) return;
  if (!is_host_request(request.text))
    return context_.host.submit(session_, std::move(request), std::move(on_answer));
  channel::RequestMessage m;
  m.app = std::move(request.app);
  m.tag = std::move(request.tag);
  m.text = std::move(request.text);
  on_answer(host_answer(m));
}

std::shared_ptr<ChannelUpload> SessionProtocol::make_upload(std::uint32_t id, std::uint64_t size) {
  auto self = weak_from_this();
  ChannelUpload::Events events;
  events.ready = [self, id] {
    if (auto me = self.lock()) me->send(channel::encode(channel::UploadReady{id}));
  };
  events.timed_out = [self, id] {
    if (auto me = self.lock()) me->send(channel::encode(channel::Cancel{id}));
  };
  events.room = [self] {
    if (auto me = self.lock()) me->writer_has_room();
  };
  auto upload = std::make_shared<ChannelUpload>(context_.host.loop(), size,
                                                context_.timeouts.upload, std::move(events));
  uploads_[id] = upload;
  return upload;
}

void SessionProtocol::deliver(std::uint32_t id, const Answer& answer) {
  uploads_.erase(id);
  if (state_ == State::closed) return;
  channel::AnswerMessage m = wire_answer(id, answer);
  if (answer.kind != Answer::Kind::file) return send(channel::encode(m));
  if (transfers() >= context_.host.limits().transfers_per_session)
    return send(channel::encode(too_many_transfers(id)));
  files_.add(std::move(m), answer.file);
  pump_files();
}

// Files queued to be sent, and stores not yet answered: what a session holds of the host's
// descriptors and disk.
std::size_t SessionProtocol::transfers() const {
  return files_.queued() + uploads_.size();
}

channel::AnswerMessage SessionProtocol::too_many_transfers(std::uint32_t id) {
  std::size_t limit = context_.host.limits().transfers_per_session;
  context_.peer_log.info("transfers", "refused a transfer of " + session_->user_id() + " from " +
                                          address_ + ": " + std::to_string(limit) + " under way");
  channel::AnswerMessage refused = rejection(id);
  refused.text = "The host allows " + std::to_string(limit) +
                 " transfers under way in one session: wait for one to end";
  return refused;
}

void SessionProtocol::handle_chunk(const channel::Frame& frame) {
  auto chunk = channel::decode_chunk_view(frame.payload);
  if (!chunk) return fail(chunk.error().message);
  auto it = uploads_.find(chunk->id);
  if (it == uploads_.end()) return;  // late chunks of an upload that has ended
  if (!it->second->add(chunk->data)) return send(channel::encode(channel::Cancel{chunk->id}));
  // The disk is slower than the client: this session waits for its writer, the others go on.
  if (it->second->full()) waiting_for_writer_ = true;
}

void SessionProtocol::writer_has_room() {
  if (!waiting_for_writer_) return;
  waiting_for_writer_ = false;
  process();
  if (wants_input() && peer_) peer_->resume_input();
}

void SessionProtocol::handle_end(const channel::Frame& frame) {
  auto end = channel::decode_end(frame.payload);
  if (!end) return fail(end.error().message);
  if (auto it = uploads_.find(end->id); it != uploads_.end()) it->second->end(end->total);
}

void SessionProtocol::handle_cancel(const channel::Frame& frame) {
  auto cancel = channel::decode_cancel(frame.payload);
  if (!cancel) return fail(cancel.error().message);
  if (auto it = uploads_.find(cancel->id); it != uploads_.end()) it->second->cancel();
  files_.cancel(cancel->id);
  listings_.cancel(cancel->id);
  pump_files();
}

// One file at a time: its answer frame, then its chunks, which the peer takes from their
// reader as its writes allow.
void SessionProtocol::pump_files() {
  while (state_ != State::closed && peer_) {
    auto turn = files_.next_turn();
    if (!turn) return;
    send(std::move(turn->answer));
    if (turn->file) return peer_->send_file(std::move(turn->file));
  }
}

// ---- Sending, deadlines and the end ------------------------------------------------------

void SessionProtocol::send(std::string frame) {
  if (peer_ && state_ != State::closed) peer_->send(std::move(frame));
}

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
    if (me->files_.sending())
      me->last_activity_ = std::max(me->last_activity_, me->files_.last_taken());
    if (std::chrono::steady_clock::now() < me->last_activity_ + me->context_.timeouts.idle)
      return me->arm_idle_deadline();
    log::info("closing the session of " + me->address_ + ": no frame in time");
    me->close();
  });
}

void SessionProtocol::fail(const std::string& why) {
  std::string line = "closing the session of " + address_ + ": " + log_text(why);
  if (state_ == State::ready)
    log::info(line);
  else
    context_.peer_log.info("bad before login", std::move(line));
  close();
}

void SessionProtocol::close() {
  if (state_ == State::closed) return;
  state_ = State::closed;
  inbox_.clear();
  end_session();
  if (peer_) peer_->close();
}

// Stores in progress fail (their temporary files go), files being sent stop and the host
// drops the session's pending work.
void SessionProtocol::end_session() {
  deadline_.cancel();
  drop_login_check();
  auto uploads = std::move(uploads_);
  uploads_.clear();
  for (auto& [id, upload] : uploads) upload->cancel();
  files_.clear();
  listings_.clear();
  if (session_) context_.host.close_session(*session_);
  if (!counted_user_.empty()) {
    auto it = context_.sessions_per_user.find(counted_user_);
    if (it != context_.sessions_per_user.end() && --it->second == 0)
      context_.sessions_per_user.erase(it);
    counted_user_.clear();
  }
}

}  // namespace pw::host::net
