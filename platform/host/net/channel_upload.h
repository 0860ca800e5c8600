// The file of a store, fed by the client's chunk frames: the host's upload source for a
// request that announced its size. It ends as failed (the receiver drops its temporary file
// and the old file stays) on a size that does not add up, a cancel, a broken connection or
// too long without a chunk.
//
// The chunks are written by a ChunkWriter on a thread of its own; the upload ends (its done
// routine runs) only once every chunk accepted is written, so the commit that follows finds
// the whole file, and a cancel drops what is still queued.
#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/file_receiver.h"
#include "core/host.h"
#include "net/chunk_writer.h"

namespace pw::host::net {

class ChannelUpload final : public UploadSource,
                            public std::enable_shared_from_this<ChannelUpload> {
 public:
  struct Events {
    std::function<void()> ready;      // the host accepted the store: ask for the file
    std::function<void()> timed_out;  // no chunk for too long; the upload has failed
    std::function<void()> room;       // full() is over: the client may be read from again
  };

  ChannelUpload(asio::io_context& loop, std::uint64_t size, std::chrono::milliseconds timeout,
                Events events);

  std::uint64_t size() const override { return size_; }
  void start(std::shared_ptr<FileReceiver> receiver, std::function<void(bool ok)> done) override;

  // false when the chunk went beyond the announced size: the upload has failed and the
  // client must be told to stop. A chunk that cannot be written fails the upload too, but the
  // store's rejection, which says why, stops the client. Chunks before the host asked for
  // the file, or after the end, are dropped.
  bool add(std::string_view data);
  void end(std::uint64_t total);
  // The client cancelled or went away; a store not yet accepted fails as soon as it is.
  void cancel();

  bool started() const { return receiver_ != nullptr; }
  // The chunks waiting to be written are over their bound: read no more from the client
  // until the room event.
  bool full() const { return writer_ && writer_->full(); }
  // Whether its chunks are written on a thread of their own (else by the loop).
  bool threaded() const { return writer_ && writer_->threaded(); }

 private:
  void finish(bool ok);
  void written(bool ok);
  void arm_timer();

  asio::io_context& loop_;
  std::uint64_t size_;
  std::chrono::milliseconds timeout_;
  Events events_;
  asio::steady_timer timer_;
  std::shared_ptr<FileReceiver> receiver_;
  std::unique_ptr<ChunkWriter> writer_;
  std::uint64_t accepted_ = 0;  // the bytes handed to the writer
  std::function<void(bool)> done_;
  bool cancelled_ = false;
  bool finished_ = false;
};

}  // namespace pw::host::net
