// The module thread's side of a logged-in session: the module's requests, in the session's
// order, its listings, the files it sends and the stores it receives. Its frames come from
// the session's protocol on the connection's I/O thread (see SessionProtocol) in batches;
// what it sends and decides goes out through a ModulePeer. The host's session (the module's
// work areas) is opened with the first batch.
//
// All of it is the module thread's.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/host.h"
#include "net/channel_upload.h"
#include "net/file_sender.h"
#include "net/listing_stream.h"
#include "net/log_limiter.h"
#include "net/server_options.h"
#include "net/session_protocol.h"

namespace pw::host::net {

inline constexpr const char* kSessionNotOpened = "The host cannot open the session now";

class ModulePeer {
 public:
  virtual ~ModulePeer() = default;
  virtual void send(std::string frame) = 0;
  // The client is told the reason in a frame sent before; nothing more is read.
  virtual void close() = 0;
  // The session takes input again after it held some back (see wants_input).
  virtual void resume_input() = 0;
  // The chunks and the end of a file whose answer frame was sent last: the peer takes them
  // from `file` and calls the session's file_sent() once it has taken the last one.
  virtual void send_file(std::shared_ptr<FileReadAhead> file) = 0;
  // An empty buffer for the next frame, with room if the peer has one to spare (see
  // SessionLink), else none.
  virtual std::string frame_buffer() { return {}; }
};

struct ModuleContext {
  Host& host;
  ServerTimeouts timeouts;
  LogLimiter& peer_log;
};

class ModuleSession : public std::enable_shared_from_this<ModuleSession> {
 public:
  ModuleSession(ModuleContext& context, ModulePeer& peer, std::string address);
  ~ModuleSession();
  ModuleSession(const ModuleSession&) = delete;
  ModuleSession& operator=(const ModuleSession&) = delete;

  // Handles the batch's frames (or keeps them, in order, while it cannot yet). What it does
  // not keep of them stays in `batch`, for the caller to let go.
  void receive(ModuleBatch& batch);
  // false while received frames wait to be handled, and once closed.
  bool wants_input() const;
  // The peer took the last frame of `file` (see ModulePeer::send_file).
  void file_sent(const FileReadAhead* file);
  // The connection is gone.
  void closed();
  // Prefetches what a request touches first, for the module thread's queue (see
  // JobWarm): at stage 0 this session, at stage 1 the host's session.
  void warm(int stage) const;

 private:
  bool open(const ModuleBatch& first);
  void process();
  void handle(ModuleFrame& frame);
  void handle_frame(const channel::Frame& frame);
  void handle_request(channel::RequestMessage& request);
  bool account_current();
  Answer host_answer(const channel::RequestMessage& request);
  void handle_listing(const channel::Frame& frame);
  void handle_grant(const channel::Frame& frame);
  void submit_step(Request request, AnswerHandler on_answer);
  void handle_chunk(const channel::Frame& frame);
  void writer_has_room();
  void handle_end(const channel::Frame& frame);
  void handle_cancel(const channel::Frame& frame);
  bool id_in_use(std::uint32_t id);
  std::shared_ptr<ChannelUpload> make_upload(std::uint32_t id, std::uint64_t size);
  void deliver(std::uint32_t id, const Answer& answer);
  void pump_files();
  std::size_t transfers() const;
  channel::AnswerMessage too_many_transfers(std::uint32_t id);
  void send(std::string frame);
  void stop(std::string_view message);
  void fail(const std::string& why);
  void close();
  void end_session();

  ModuleContext& context_;
  ModulePeer* peer_;
  std::string address_;
  // What every frame reads first (wants_input()), together on the object's first lines.
  bool closed_ = false;
  // An upload's chunks wait to be written beyond their bound: the frames after are held.
  bool waiting_for_writer_ = false;
  std::deque<ModuleFrame> inbox_;
  std::shared_ptr<Session> session_;
  std::map<std::uint32_t, std::shared_ptr<ChannelUpload>> uploads_;
  FileSender files_;
  ListingStreams listings_;
};

}  // namespace pw::host::net
