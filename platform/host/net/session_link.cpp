#include "net/session_link.h"

#include "net/connection.h"

namespace pw::host::net {

SessionLink::SessionLink(SessionContext& context, BatchQueue& io, std::string address,
                         Events events)
    : context_(context), io_(io), address_(std::move(address)), events_(std::move(events)) {}

SessionLink::~SessionLink() {
  if (protocol_) protocol_->closed();
}

template <class F>
void SessionLink::to_connection(F&& job) {
  if (connection_)
    io_.push(
        [connection = connection_, job = std::forward<F>(job)]() mutable { job(*connection); });
}

void SessionLink::handshake_done() {
  if (closed_ || protocol_) return;
  protocol_ =
      std::make_shared<SessionProtocol>(context_, static_cast<SessionPeer&>(*this), address_);
  protocol_->start();
  if (stopping_) protocol_->stop();
}

void SessionLink::receive(const std::string& bytes) {
  if (protocol_) protocol_->receive(bytes.data(), bytes.size());
  bool more = protocol_ && protocol_->wants_input();
  to_connection([taken = bytes.size(), more](Connection& c) { c.taken(taken, more); });
}

void SessionLink::file_sent(const std::shared_ptr<FileReadAhead>& file) {
  if (protocol_) protocol_->file_sent(file.get());
}

void SessionLink::connection_closed() {
  if (closed_) return;
  closed_ = true;
  connection_.reset();
  if (auto protocol = std::move(protocol_)) protocol->closed();
  if (auto done = std::move(events_.finished)) done();
}

void SessionLink::log_peer(const char* kind, std::string text) {
  context_.peer_log.info(kind, std::move(text));
}

// A connection whose handshake has ended on its I/O thread may not have said so here yet: it
// is told once it has, so that its client still hears why the host closes (one that never
// finishes its handshake is closed by the host's grace time).
void SessionLink::stop() {
  if (protocol_) return protocol_->stop();
  stopping_ = true;
}

// The session ends now, on this thread, also when the host is about to shut down: its pending
// work is dropped before the modules stop.
void SessionLink::abort() {
  to_connection([](Connection& c) { c.abort(); });
  if (auto protocol = std::move(protocol_)) protocol->closed();
}

void SessionLink::send(std::string frame) {
  to_connection([frame = std::move(frame)](Connection& c) mutable { c.send(std::move(frame)); });
}

// A file's frames go from its reader to the connection without coming back here; a
// connection already gone drops it, and the session cancels it as it ends.
void SessionLink::send_file(std::shared_ptr<FileReadAhead> file) {
  to_connection([file = std::move(file)](Connection& c) mutable { c.send_file(std::move(file)); });
}

void SessionLink::close() {
  to_connection([](Connection& c) { c.close(); });
}

void SessionLink::resume_input() {
  to_connection([](Connection& c) { c.resume_input(); });
}

void SessionLink::logged_in() {
  if (events_.logged_in) events_.logged_in();
}

}  // namespace pw::host::net
