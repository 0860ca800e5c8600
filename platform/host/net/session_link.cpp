#include "net/session_link.h"

#include "net/connection.h"
#include "net/outbox.h"
#include "net/prefetch.h"

namespace pw::host::net {

namespace {
// Of the room for an answer, what most answers fill.
constexpr std::size_t kWarmAnswerBytes = 320;
}  // namespace

SessionLink::SessionLink(ModuleContext& context, BatchQueue& io, Outbox& outbox,
                         std::string address, std::function<void()> finished)
    : outbox_(outbox),
      outbox_slot_(outbox.slot(io)),
      context_(context),
      address_(std::move(address)),
      finished_(std::move(finished)) {}

SessionLink::~SessionLink() {
  if (session_) session_->closed();
}

// Frames held back while a batch is handled go first: the connection sees everything in the
// order it was sent.
//
// A job holds the connection by its address: the link lets the connection go only in a job
// of its own, after every job it pushed before (see connection_closed), and the connection's
// queue keeps their order. A count taken for each job would move the connection's count
// between two threads' caches for every answer.
template <class F>
void SessionLink::to_connection(F&& job) {
  if (!connection_) return;
  Connection* connection = connection_.get();
  // Most batches hold one answer: it goes alone, and held_ keeps its room for the next.
  if (held_.size() == 1) {
    outbox_.push(outbox_slot_, [connection, frame = std::move(held_.front()),
                                job = std::forward<F>(job)]() mutable {
      connection->send(std::move(frame));
      job(*connection);
    });
    held_.clear();
    return;
  }
  if (!held_.empty()) {
    outbox_.push(outbox_slot_, [connection, frames = std::exchange(held_, {}),
                                job = std::forward<F>(job)]() mutable {
      for (auto& frame : frames) connection->send(std::move(frame));
      job(*connection);
    });
    return;
  }
  outbox_.push(outbox_slot_,
               [connection, job = std::forward<F>(job)]() mutable { job(*connection); });
}

// The answers a batch gets at once go to the connection in one job, with the news that the
// batch was taken: one crossing for all of them.
void SessionLink::receive(ModuleBatch batch) {
  if (closed_ || aborted_) return;
  std::size_t bytes = batch.bytes;
  if (!session_)
    session_ = std::make_shared<ModuleSession>(context_, static_cast<ModulePeer&>(*this), address_);
  if (!has_room(spare_frame_)) spare_frame_ = std::move(batch.spare_frame);
  holding_ = true;
  session_->receive(batch);
  holding_ = false;
  bool more = session_ && session_->wants_input();
  // What is left of the batch was made on the connection's thread, and is freed there: a
  // block freed on another thread than the one that made it costs the allocator most.
  to_connection([bytes, more, spent = std::move(batch.frames),
                 spare = std::move(batch.spare_frame)](Connection& c) { c.taken(bytes, more); });
}

// Stage by stage: the link (with a batch's first frame and the room for its answer), its
// session (with the request's text), the host's session; each read only once the stage
// before had it brought in, and on this thread, where the link's session changes. What the
// job writes (counts of holds, frames moved from, answers built) is fetched to be written.
void SessionLink::warm(const JobWarm& warm, int stage) {
  const auto* link = static_cast<const SessionLink*>(warm.object);
  const auto* frame = static_cast<const ModuleFrame*>(warm.carried[0]);
  if (stage == 0) {
    prefetch_shared_to_write(link);
    if (frame) prefetch_lines_to_write(frame, sizeof *frame);
    if (warm.carried[1]) prefetch_lines_to_write(warm.carried[1], kWarmAnswerBytes);
    return;
  }
  if (stage == 1 && frame) {
    if (const auto* request = std::get_if<channel::RequestMessage>(frame))
      prefetch_lines(request->text.data(), request->text.size());
  }
  if (const ModuleSession* session = link->session_.get()) session->warm(stage - 1);
}

void SessionLink::file_sent(const std::shared_ptr<FileReadAhead>& file) {
  if (session_) session_->file_sent(file.get());
}

void SessionLink::connection_closed() {
  if (closed_) return;
  closed_ = true;
  // Let go on the connection's thread, after the jobs before (see to_connection).
  outbox_.push(outbox_slot_, [connection = std::move(connection_)] {});
  if (auto session = std::move(session_)) session->closed();
  if (auto done = std::move(finished_)) done();
}

// The connection's own protocol tells the client; one whose handshake has not ended yet is
// told once it has.
void SessionLink::stop() {
  to_connection([](Connection& c) { c.stop(); });
}

// The session ends now, on this thread, also when the host is about to shut down: its pending
// work is dropped before the modules stop.
void SessionLink::abort() {
  to_connection([](Connection& c) { c.abort(); });
  if (auto session = std::move(session_)) session->closed();
  aborted_ = true;
}

void SessionLink::send(std::string frame) {
  if (holding_ && connection_) return held_.push_back(std::move(frame));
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

}  // namespace pw::host::net
