// The module thread's side of one connection: it owns the session's protocol, which runs on
// the module thread, and passes what the protocol sends and decides to the connection's I/O
// thread through that thread's queue. The connection calls it through the module thread's
// queue (see Connection).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/batch_queue.h"
#include "net/session_protocol.h"

namespace pw::host::net {

class Connection;

class SessionLink final : public std::enable_shared_from_this<SessionLink>, private SessionPeer {
 public:
  struct Events {
    std::function<void()> logged_in;
    std::function<void()> finished;  // the connection has closed
  };

  SessionLink(SessionContext& context, BatchQueue& io, std::string address, Events events);
  ~SessionLink() override;

  // Called once, before the connection starts. The link holds the connection until it has
  // closed: a connection that waits for its protocol has nothing else that holds it.
  void attach(std::shared_ptr<Connection> connection) { connection_ = std::move(connection); }

  // The module thread's side, called through its queue.
  void handshake_done();
  // Bytes read from the client; the connection is told when they have been taken, and
  // whether it should read on.
  void receive(const std::string& bytes);
  void file_sent(const std::shared_ptr<FileReadAhead>& file);
  void connection_closed();
  void log_peer(const char* kind, std::string text);

  // From the host's side (on the module thread).
  void stop();
  // Closes the connection without telling the client, and ends the session at once.
  void abort();

 private:
  void send(std::string frame) override;
  void close() override;
  void resume_input() override;
  void send_file(std::shared_ptr<FileReadAhead> file) override;
  void logged_in() override;
  template <class F>
  void to_connection(F&& job);

  SessionContext& context_;
  BatchQueue& io_;
  std::string address_;
  Events events_;
  std::shared_ptr<Connection> connection_;
  std::shared_ptr<SessionProtocol> protocol_;
  bool closed_ = false;
  bool stopping_ = false;  // the host stops: a session told as soon as it has one
};

}  // namespace pw::host::net
