#include "net/channel_upload.h"

#include <asio/post.hpp>

#include "penwright/base/log.h"

namespace pw::host::net {

ChannelUpload::ChannelUpload(asio::io_context& loop, std::uint64_t size,
                             std::chrono::milliseconds timeout, Events events)
    : loop_(loop), size_(size), timeout_(timeout), events_(std::move(events)), timer_(loop) {}

void ChannelUpload::start(std::shared_ptr<FileReceiver> receiver, std::function<void(bool)> done) {
  receiver_ = std::move(receiver);
  done_ = std::move(done);
  if (cancelled_) return finish(false);
  ChunkWriter::Events writer_events;
  writer_events.room = [this] {
    if (events_.room) events_.room();
  };
  writer_events.failed = [this](const std::string& message) {
    log::error(message);
    finish(false);
  };
  writer_events.ended = [this] { written(true); };
  // The writer's events reach this upload only while it lives: it owns the writer.
  writer_ = std::make_unique<ChunkWriter>(loop_, receiver_, std::move(writer_events));
  arm_timer();
  if (events_.ready) events_.ready();
}

bool ChannelUpload::add(std::string_view data) {
  if (!started() || finished_) return true;
  if (data.size() > size_ - accepted_) {
    log::info("an upload sent more than its announced " + std::to_string(size_) + " bytes");
    finish(false);
    return false;
  }
  accepted_ += data.size();
  writer_->add(data);
  arm_timer();
  return true;
}

void ChannelUpload::end(std::uint64_t total) {
  if (!started() || finished_) return;
  bool complete = total == size_ && accepted_ == size_;
  if (!complete)
    log::info("an upload ended after " + std::to_string(accepted_) + " of " +
              std::to_string(size_) + " bytes");
  finish(complete);
}

void ChannelUpload::cancel() {
  cancelled_ = true;
  if (started()) finish(false);
}

// The writer ends first: the host's done routine then finds every accepted chunk written,
// or, for a failed upload, no write still going into the file it drops. A failed upload
// stops its writer at once (a write under way finishes, the queue is dropped), so that one
// ending with the host never leaves a write behind.
void ChannelUpload::finish(bool ok) {
  if (finished_) return;
  finished_ = true;
  timer_.cancel();
  if (ok) return writer_->finish(true);
  writer_.reset();
  asio::post(loop_, [self = shared_from_this()] {
    self->written(false);
    if (self->events_.room) self->events_.room();  // a session held back for it reads again
  });
}

// The host's done routine runs the module's upload-end routine and answers the request;
// it always comes posted, out of the frame handling that ended the upload.
void ChannelUpload::written(bool ok) {
  if (auto done = std::move(done_)) done(ok);
}

void ChannelUpload::arm_timer() {
  timer_.expires_after(timeout_);
  timer_.async_wait([self = weak_from_this()](const asio::error_code& ec) {
    auto me = self.lock();
    if (ec || !me || me->finished_) return;
    log::info("an upload had no data for " + std::to_string(me->timeout_.count()) + " ms");
    me->finish(false);
    if (me->events_.timed_out) me->events_.timed_out();
  });
}

}  // namespace pw::host::net
