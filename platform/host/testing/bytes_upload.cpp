/*
 * Hands a fixed content to a receiver in one write and reports the outcome later, through the
 * loop.
 */
#include "bytes_upload.h"

#include <asio/post.hpp>

#include "core/file_receiver.h"

namespace pw::host::testing {

void BytesUpload::start(std::shared_ptr<FileReceiver> receiver, std::function<void(bool)> done) {
  std::size_t size = fails_ ? content_.size() / 2 : content_.size();
  bool ok = static_cast<bool>(receiver->write(content_.data(), size)) && !fails_;
  // Posted, so done never runs inside start().
  asio::post(loop_, [done, ok] { done(ok); });
}

}  // namespace pw::host::testing
