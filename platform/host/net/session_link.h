// The module thread's side of one connection: it owns the session's ModuleSession, made with
// the session's first frames for the module, and passes what it sends and decides to the
// connection's I/O thread through that thread's queue. The connection calls it through the
// module thread's queue (see Connection).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/batch_queue.h"
#include "net/module_session.h"

namespace pw::host::net {

class Connection;
class Outbox;

class SessionLink final : public std::enable_shared_from_this<SessionLink>, private ModulePeer {
 public:
  // `io` is the connection's thread's queue, reached through the module thread's `outbox`.
  SessionLink(ModuleContext& context, BatchQueue& io, Outbox& outbox, std::string address,
              std::function<void()> finished);
  ~SessionLink() override;

  // Called once, before the connection starts. The link holds the connection until it has
  // closed: a connection that waits for the module has nothing else that holds it.
  void attach(std::shared_ptr<Connection> connection) { connection_ = std::move(connection); }

  // The module thread's side, called through its queue.
  // Frames of the session for the module; the connection is told when they have been taken,
  // and whether it should read on.
  void receive(ModuleBatch batch);
  void file_sent(const std::shared_ptr<FileReadAhead>& file);
  void connection_closed();
  // The module thread's queue warms a link's job with this (see JobWarm).
  static void warm(const JobWarm& warm, int stage);

  // From the host's side (on the module thread).
  void stop();
  // Closes the connection without telling the client, and ends the session at once.
  void abort();

 private:
  void send(std::string frame) override;
  void close() override;
  void resume_input() override;
  void send_file(std::shared_ptr<FileReadAhead> file) override;
  std::string frame_buffer() override { return std::exchange(spare_frame_, {}); }
  template <class F>
  void to_connection(F&& job);

  // What every batch reads and writes comes first: the module thread's queue fetches a link
  // ahead from its start, and may leave the object's last line out (see prefetch.h).
  Outbox& outbox_;
  std::size_t outbox_slot_;  // the connection's thread's queue's
  bool closed_ = false;
  bool aborted_ = false;  // its session has ended: no new one
  // While a batch is handled, what the session sends waits here (see receive).
  bool holding_ = false;
  std::shared_ptr<Connection> connection_;
  std::shared_ptr<ModuleSession> session_;
  std::vector<std::string> held_;
  // A buffer the connection's thread made, for the next answer (see ModuleBatch).
  std::string spare_frame_;
  // Needed once a session, or never again.
  ModuleContext& context_;
  std::string address_;
  std::function<void()> finished_;  // the connection has closed
};

}  // namespace pw::host::net
