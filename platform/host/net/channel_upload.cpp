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
  arm_timer();
  if (events_.ready) events_.ready();
}

bool ChannelUpload::add(std::string_view data) {
  if (!started() || finished_) return true;
  if (data.size() > size_ - receiver_->received()) {
    log::info("an upload sent more than its announced " + std::to_string(size_) + " bytes");
    finish(false);
    return false;
  }
  if (auto written = receiver_->write(data.data(), data.size()); !written) {
    log::error(written.error().message);
    finish(false);
    return true;
  }
  arm_timer();
  return true;
}

void ChannelUpload::end(std::uint64_t total) {
  if (!started() || finished_) return;
  bool complete = total == size_ && receiver_->received() == size_;
  if (!complete)
    log::info("an upload ended after " + std::to_string(receiver_->received()) + " of " +
              std::to_string(size_) + " bytes");
  finish(complete);
}

void ChannelUpload::cancel() {
  cancelled_ = true;
  if (started()) finish(false);
}

// The host's done routine runs the module's upload-end routine and answers the request;
// posting it keeps that out of the frame handling that ended the upload.
void ChannelUpload::finish(bool ok) {
  if (finished_) return;
  finished_ = true;
  timer_.cancel();
  asio::post(loop_, [done = std::move(done_), ok] { done(ok); });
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
