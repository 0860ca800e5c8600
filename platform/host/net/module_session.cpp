#include "net/module_session.h"

#include <asio/post.hpp>

#include "net/host_requests.h"
#include "net/log_text.h"
#include "net/prefetch.h"
#include "net/wire_answer.h"
#include "penwright/base/log.h"

namespace pw::host::net {

using channel::FrameType;

ModuleSession::ModuleSession(ModuleContext& context, ModulePeer& peer, std::string address)
    : context_(context),
      peer_(&peer),
      address_(std::move(address)),
      listings_({[this](Request request, AnswerHandler on_answer) {
                   submit_step(std::move(request), std::move(on_answer));
                 },
                 [this](std::function<void()> job) { asio::post(context_.host.loop(), job); },
                 [this](std::string frame) { send(std::move(frame)); }}) {}

// An answer that comes while the session ends (a store it cancels) is dropped as it would be
// once closed.
ModuleSession::~ModuleSession() {
  closed();
}

// Frames are handled straight from the batch while nothing waits before them; the rest wait in
// the inbox, in order.
void ModuleSession::receive(ModuleBatch& batch) {
  if (closed_) return;
  if (!session_ && !open(batch)) return;
  for (auto& frame : batch.frames) {
    if (closed_) return;
    if (wants_input())
      handle(frame);
    else
      inbox_.push_back(std::move(frame));
  }
}

// The account may have changed since its login was checked: then the session ends here, as
// it would at its next request.
bool ModuleSession::open(const ModuleBatch& first) {
  auto session = context_.host.open_session(first.user);
  if (!session) {
    auto account = context_.host.users().find(first.user);
    bool gone = !account && account.error().kind == UserError::Kind::not_found;
    log::info("closing the session of " + log_text(first.user) + " from " + address_ +
              ": cannot open it: " + session.error().message);
    stop(gone ? kAccountRemoved : kSessionNotOpened);
    return false;
  }
  if ((*session)->account().password_stamp != first.password_stamp) {
    log::info("the password of " + log_text(first.user) + " was changed; its session ends");
    stop(kPasswordChanged);
    return false;
  }
  session_ = std::move(*session);
  return true;
}

bool ModuleSession::wants_input() const {
  return !closed_ && inbox_.empty() && !waiting_for_writer_;
}

void ModuleSession::file_sent(const FileReadAhead* file) {
  if (closed_ || !files_.sent(file)) return;
  pump_files();
}

void ModuleSession::closed() {
  peer_ = nullptr;
  closed_ = true;
  end_session();
}

void ModuleSession::warm(int stage) const {
  if (stage == 0) return prefetch_shared_to_write(this);
  if (session_) prefetch_shared_to_write(session_.get());
}

// ---- Frames in order --------------------------------------------------------------------

void ModuleSession::process() {
  while (!inbox_.empty() && !waiting_for_writer_ && !closed_) {
    ModuleFrame frame = std::move(inbox_.front());
    inbox_.pop_front();
    handle(frame);
  }
}

void ModuleSession::handle(ModuleFrame& frame) {
  if (auto* request = std::get_if<channel::RequestMessage>(&frame)) return handle_request(*request);
  handle_frame(std::get<channel::Frame>(frame));
}

void ModuleSession::handle_frame(const channel::Frame& frame) {
  switch (frame.type) {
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
    case FrameType::ping:  // checked by the session's protocol
      return send(channel::encode_frame(FrameType::pong, ""));
    default:
      return fail(std::string("an unexpected ") + frame_name(frame.type) + " frame");
  }
}

bool ModuleSession::id_in_use(std::uint32_t id) {
  if (transfers() == 0 && listings_.running() == 0) return false;
  if (!uploads_.count(id) && !files_.has(id) && !listings_.has(id)) return false;
  fail("request id " + std::to_string(id) + " is still in use");
  return true;
}

// The request's text goes back into `request` once submitted: it was made on the
// connection's thread, and goes back there to be freed (see SessionLink::receive).
void ModuleSession::handle_request(channel::RequestMessage& request) {
  std::uint32_t id = request.id;
  if (id_in_use(id) || !account_current()) return;
  bool put = request.kind == channel::RequestMessage::Kind::put;
  if (put && request.upload_size && transfers() >= context_.host.limits().transfers_per_session)
    return send(channel::encode(too_many_transfers(id)));
  Request host_request{std::move(request.app),  put ? RequestKind::put : RequestKind::query,
                       std::move(request.tag),  std::move(request.text),
                       std::move(request.data), nullptr};
  if (put && request.upload_size) host_request.upload = make_upload(id, *request.upload_size);
  // Held by its address: the host hands a closed session's answers to nobody, and this
  // closes the host's session before it goes (see end_session). So the handler fits in the
  // function itself, and no count of holds changes for the request.
  context_.host.submit(session_, std::move(host_request),
                       [this, id](const Answer& answer) { deliver(id, answer); });
  request.text = std::move(host_request.text);
}

// The account may have changed since the login: a removed account or a changed password ends
// the session.
bool ModuleSession::account_current() {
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

Answer ModuleSession::host_answer(const channel::RequestMessage& request) {
  return answer_host_request(context_.host.users(), record_limits(context_.host.limits()),
                             session_->user_id(), request);
}

void ModuleSession::handle_listing(const channel::Frame& frame) {
  auto start = channel::decode_listing(frame.payload);
  if (!start) return fail(start.error().message);
  std::uint32_t id = start->id;
  if (id_in_use(id) || !account_current()) return;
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

void ModuleSession::handle_grant(const channel::Frame& frame) {
  auto grant = channel::decode_grant(frame.payload);
  if (!grant) return fail(grant.error().message);
  listings_.grant(*grant);
}

// A listing's step, checked and served as the client's own request would be. A listing whose
// first request is one the host answers itself is answered here, from the module thread's
// own connection to the user database: it never reaches a module.
void ModuleSession::submit_step(Request request, AnswerHandler on_answer) {
  if (closed_ || !account_current()) return;
  if (!is_host_request(request.text))
    return context_.host.submit(session_, std::move(request), std::move(on_answer));
  channel::RequestMessage m;
  m.app = std::move(request.app);
  m.tag = std::move(request.tag);
  m.text = std::move(request.text);
  on_answer(host_answer(m));
}

std::shared_ptr<ChannelUpload> ModuleSession::make_upload(std::uint32_t id, std::uint64_t size) {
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

void ModuleSession::deliver(std::uint32_t id, const Answer& answer) {
  if (!uploads_.empty()) uploads_.erase(id);
  if (closed_) return;
  if (answer.kind != Answer::Kind::file)
    return send(answer_frame(id, answer, peer_->frame_buffer()));
  if (transfers() >= context_.host.limits().transfers_per_session)
    return send(channel::encode(too_many_transfers(id)));
  files_.add(wire_answer(id, answer), answer.file);
  pump_files();
}

// Files queued to be sent, and stores not yet answered: what a session holds of the host's
// descriptors and disk.
std::size_t ModuleSession::transfers() const {
  return files_.queued() + uploads_.size();
}

channel::AnswerMessage ModuleSession::too_many_transfers(std::uint32_t id) {
  std::size_t limit = context_.host.limits().transfers_per_session;
  context_.peer_log.info("transfers", "refused a transfer of " + session_->user_id() + " from " +
                                          address_ + ": " + std::to_string(limit) + " under way");
  channel::AnswerMessage refused = rejection(id);
  refused.text = "The host allows " + std::to_string(limit) +
                 " transfers under way in one session: wait for one to end";
  return refused;
}

void ModuleSession::handle_chunk(const channel::Frame& frame) {
  auto chunk = channel::decode_chunk_view(frame.payload);
  if (!chunk) return fail(chunk.error().message);
  auto it = uploads_.find(chunk->id);
  if (it == uploads_.end()) return;  // late chunks of an upload that has ended
  if (!it->second->add(chunk->data)) return send(channel::encode(channel::Cancel{chunk->id}));
  // The disk is slower than the client: this session waits for its writer, the others go on.
  if (it->second->full()) waiting_for_writer_ = true;
}

void ModuleSession::writer_has_room() {
  if (!waiting_for_writer_) return;
  waiting_for_writer_ = false;
  process();
  if (wants_input() && peer_) peer_->resume_input();
}

void ModuleSession::handle_end(const channel::Frame& frame) {
  auto end = channel::decode_end(frame.payload);
  if (!end) return fail(end.error().message);
  if (auto it = uploads_.find(end->id); it != uploads_.end()) it->second->end(end->total);
}

void ModuleSession::handle_cancel(const channel::Frame& frame) {
  auto cancel = channel::decode_cancel(frame.payload);
  if (!cancel) return fail(cancel.error().message);
  if (auto it = uploads_.find(cancel->id); it != uploads_.end()) it->second->cancel();
  files_.cancel(cancel->id);
  listings_.cancel(cancel->id);
  pump_files();
}

// One file at a time: its answer frame, then its chunks, which the peer takes from their
// reader as its writes allow.
void ModuleSession::pump_files() {
  while (!closed_ && peer_) {
    auto turn = files_.next_turn();
    if (!turn) return;
    send(std::move(turn->answer));
    if (turn->file) return peer_->send_file(std::move(turn->file));
  }
}

// ---- Sending and the end ----------------------------------------------------------------

void ModuleSession::send(std::string frame) {
  if (peer_ && !closed_) peer_->send(std::move(frame));
}

void ModuleSession::stop(std::string_view message) {
  if (closed_) return;
  send(channel::encode(channel::Shutdown{std::string(message)}));
  close();
}

void ModuleSession::fail(const std::string& why) {
  log::info("closing the session of " + address_ + ": " + log_text(why));
  close();
}

void ModuleSession::close() {
  if (closed_) return;
  closed_ = true;
  inbox_.clear();
  end_session();
  if (peer_) peer_->close();
}

// Stores in progress fail (their temporary files go), files being sent stop and the host
// drops the session's pending work.
void ModuleSession::end_session() {
  auto uploads = std::move(uploads_);
  uploads_.clear();
  for (auto& [id, upload] : uploads) upload->cancel();
  files_.clear();
  listings_.clear();
  if (session_) context_.host.close_session(*session_);
}

}  // namespace pw::host::net
