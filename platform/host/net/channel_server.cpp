#include "net/channel_server.h"

#include <algorithm>
#include <asio/ip/tcp.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <cerrno>
#include <csignal>
#include <map>
#include <memory>

#include "net/admission.h"
#include "net/authenticator.h"
#include "net/batch_queue.h"
#include "net/connection.h"
#include "net/descriptors.h"
#include "net/front_desk.h"
#include "net/io_threads.h"
#include "net/outbox.h"
#include "net/port_file.h"
#include "net/session_link.h"
#include "net/spinning_run.h"
#include "net/tls_context.h"
#include "net/worker_pool.h"
#include "penwright/base/log.h"

namespace pw::host::net {
namespace {

// Two threads keep two password checks going while the loop serves everyone else; Argon2id
// takes tens of megabytes for each.
constexpr std::size_t kPasswordThreads = 2;
// Out of descriptors, the host stops accepting for this long: waiting connections are
// refused meanwhile, and the loop does not spin on an accept that fails at once.
constexpr std::chrono::milliseconds kAcceptPause{100};
constexpr std::size_t kBeforeLoginShare = 4;

std::string address_of(const asio::ip::tcp::socket& socket) {
  asio::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  return ec ? std::string("an unknown address") : endpoint.address().to_string();
}

// Connections that have not logged in may hold at most this many of the host's descriptors,
// and no more than a quarter of them, so that a flood of strangers leaves the rest for the
// sessions and their files.
std::size_t before_login_bound(const HostLimits& limits, std::size_t descriptors) {
  return std::min(limits.connections_before_login,
                  std::max<std::size_t>(1, descriptors / kBeforeLoginShare));
}

class ChannelServer {
 public:
  ChannelServer(Host& host, const ServerOptions& options, std::unique_ptr<asio::ssl::context> tls,
                std::size_t descriptors);
  Expected<void, ServerError> listen();
  void run();

 private:
  void accept();
  void accepted(asio::ip::tcp::socket socket, BatchQueue& io);
  void pause_accepting(const asio::error_code& ec);
  void stop();
  void connection_finished(std::uint64_t id);
  void finish();
  void release_connections();
  void drain_module_loop();

  Host& host_;
  ServerOptions options_;
  std::unique_ptr<asio::ssl::context> tls_;
  // The front desk's thread, which sleeps as soon as it has nothing to do: logins and the
  // host's own requests are few beside the module's.
  IoThreads desk_thread_{1, std::chrono::microseconds{0}};
  // Its password checks post their results to the desk's loop: the pool ends before it.
  WorkerPool pool_{kPasswordThreads};
  std::unique_ptr<FrontDesk> desk_;
  IoThreads io_;
  // Brings the I/O threads' work to the module thread, whose jobs for them leave through the
  // outbox.
  BatchQueue to_module_;
  Outbox outbox_;
  LogLimiter peer_log_;
  std::unique_ptr<SessionContext> sessions_;  // once the desk is open
  ModuleContext module_context_;
  asio::ip::tcp::acceptor acceptor_;
  asio::signal_set signals_;
  asio::steady_timer grace_;
  asio::steady_timer accept_pause_;
  SpareDescriptor spare_;
  Admission admission_;
  std::map<std::uint64_t, std::shared_ptr<SessionLink>> connections_;
  std::uint64_t next_connection_ = 1;
  bool stopping_ = false;
  bool finished_ = false;
};

ChannelServer::ChannelServer(Host& host, const ServerOptions& options,
                             std::unique_ptr<asio::ssl::context> tls, std::size_t descriptors)
    : host_(host),
      options_(options),
      tls_(std::move(tls)),
      io_(options.io_threads, options.poll_after_work),
      to_module_(host.loop()),
      module_context_{host, options.timeouts, peer_log_},
      acceptor_(host.loop()),
      signals_(host.loop(), SIGTERM, SIGINT),
      grace_(host.loop()),
      accept_pause_(host.loop()),
      admission_(host.limits().connections_per_address,
                 before_login_bound(host.limits(), descriptors)) {
  to_module_.gather_into(outbox_);
}

Expected<void, ServerError> ChannelServer::listen() {
  auto desk = FrontDesk::open(
      host_, desk_thread_.next().queue, [this](auto job) { pool_.run(std::move(job)); },
      kPasswordThreads);
  if (!desk) return unexpected(desk.error());
  desk_ = std::move(*desk);
  sessions_ = std::make_unique<SessionContext>(
      SessionContext{*desk_, host_.limits(), options_.timeouts, peer_log_});
  std::string where = options_.address + ":" + std::to_string(options_.port);
  asio::error_code ec;
  auto address = asio::ip::make_address(options_.address, ec);
  if (ec) return unexpected(ServerError{"cannot listen on " + where + ": not an IP address"});
  asio::ip::tcp::endpoint endpoint(address, options_.port);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  // Refusing the waiting connections when out of descriptors must never block.
  if (!ec) acceptor_.native_non_blocking(true, ec);
  if (ec) return unexpected(ServerError{"cannot listen on " + where + ": " + ec.message()});
  std::uint16_t port = acceptor_.local_endpoint().port();
  if (!options_.port_file.empty())
    if (auto written = write_port_file(options_.port_file, port); !written) return written;
  log::info("listening on " + options_.address + ":" + std::to_string(port) + "; at most " +
            std::to_string(admission_.total()) + " connections before login, " +
            std::to_string(host_.limits().connections_per_address) + " from one address, " +
            std::to_string(io_.size()) + " I/O threads, each loop polling " +
            std::to_string(options_.poll_after_work.count()) + " us after its work");
  log::info(sends_with_kernel_tls(*tls_)
                ? "files are sent with kernel TLS, straight from the file by sendfile"
                : "files are sent through OpenSSL, read ahead on reader threads (no kernel TLS "
                  "here: the kernel offers no \"tls\" TCP upper layer protocol, or OpenSSL "
                  "was built without it)");
  return {};
}

void ChannelServer::run() {
  signals_.async_wait([this](const asio::error_code& ec, int signal) {
    if (ec) return;
    log::info("stopping on signal " + std::to_string(signal));
    stop();
  });
  desk_thread_.start();
  io_.start();
  accept();
  run_spinning(host_.loop(), options_.poll_after_work);
  release_connections();
}

// The I/O threads end once their connections have closed, and the desk once it has let them
// go. What is left for the module thread ends now, while the sessions' shared state still
// exists: first what still needs the I/O threads' loops (the cancelled accept holds a socket
// of one), then what their connections leave as they go (their sessions let go).
void ChannelServer::release_connections() {
  io_.stop();
  drain_module_loop();
  desk_thread_.stop();
  io_.release();
  drain_module_loop();
}

void ChannelServer::drain_module_loop() {
  host_.loop().restart();
  for (int round = 0; round < 100 && host_.loop().poll() > 0; ++round) {
  }
}

void ChannelServer::accept() {
  auto& thread = io_.next();
  acceptor_.async_accept(thread.loop,
                         [this, &thread](const asio::error_code& ec, asio::ip::tcp::socket socket) {
                           if (stopping_) return;
                           if (!ec) {
                             accepted(std::move(socket), thread.queue);
                             return accept();
                           }
                           // A client that gave up before its connection was taken costs nothing;
                           // any other failure (descriptors or memory run out) would fail again at
                           // once.
                           if (ec == asio::error::connection_aborted) return accept();
                           pause_accepting(ec);
                         });
}

void ChannelServer::accepted(asio::ip::tcp::socket socket, BatchQueue& io) {
  std::string address = address_of(socket);
  std::uint64_t id = next_connection_++;
  Admission::Decision decision = admission_.arrive(id, address);
  if (!decision.admitted) {
    peer_log_.info("refused", "refused a connection from " + address + ": " +
                                  std::to_string(host_.limits().connections_per_address) +
                                  " from there have not logged in");
    return;  // the socket closes as it goes
  }
  if (decision.close) {
    if (auto it = connections_.find(*decision.close); it != connections_.end()) {
      peer_log_.info("evicted", "closed the oldest connection that had not logged in, " +
                                    std::to_string(admission_.total()) + " such");
      it->second->abort();
    }
  }
  // Requests and answers are small frames that each wait for the other side: no Nagle.
  asio::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  auto link = std::make_shared<SessionLink>(module_context_, io, outbox_, address,
                                            [this, id] { connection_finished(id); });
  Connection::Limits limits{options_.timeouts.handshake, options_.timeouts.close,
                            options_.max_queued_bytes};
  // The login is the connection's thread's: it leaves the admission's count from there.
  auto connection =
      std::make_shared<Connection>(std::move(socket), std::move(address), *tls_, to_module_, io,
                                   *sessions_, link, limits, [this, id] { admission_.leave(id); });
  link->attach(connection);
  connections_[id] = link;
  io.push([connection] { connection->start(); });
}

// With no descriptor to spare, the connections waiting to be accepted are accepted on the
// spare one and closed at once, and the host takes none for a while: it neither spins on a
// failing accept nor lets the queue fill with connections it cannot serve.
void ChannelServer::pause_accepting(const asio::error_code& ec) {
  spare_.release();
  std::size_t refused = refuse_waiting_connections(acceptor_.native_handle(), 1024);
  spare_.reserve();
  peer_log_.warning("accept", "cannot accept connections: " + ec.message() + "; refused " +
                                  std::to_string(refused) + " waiting, and none taken for " +
                                  std::to_string(kAcceptPause.count()) + " ms");
  accept_pause_.expires_after(kAcceptPause);
  accept_pause_.async_wait([this](const asio::error_code& error) {
    if (!error && !stopping_) accept();
  });
}

void ChannelServer::stop() {
  if (stopping_) return;
  stopping_ = true;
  asio::error_code ignored;
  acceptor_.close(ignored);
  accept_pause_.cancel();
  signals_.cancel(ignored);
  // Connections that do not close in time must not keep the host from stopping.
  grace_.expires_after(options_.timeouts.close * 2);
  grace_.async_wait([this](const asio::error_code& ec) {
    if (!ec) finish();
  });
  auto connections = connections_;
  for (auto& [raw, connection] : connections) connection->stop();
  if (connections_.empty()) finish();
}

void ChannelServer::connection_finished(std::uint64_t id) {
  admission_.leave(id);
  connections_.erase(id);
  if (stopping_ && connections_.empty()) finish();
}

void ChannelServer::finish() {
  if (finished_) return;
  finished_ = true;
  grace_.cancel();
  auto connections = std::move(connections_);
  connections_.clear();
  for (auto& [raw, connection] : connections) connection->abort();
  desk_->stop();
  host_.shutdown();
  log::info("stopped");
  host_.loop().stop();
}

}  // namespace

Expected<void, ServerError> serve(Host& host, const ServerOptions& options) {
  auto tls = make_tls_context(host.data_dir());
  if (!tls) return unexpected(tls.error());
  ChannelServer server(host, options, std::move(*tls), raise_descriptor_limit());
  if (auto listening = server.listen(); !listening) return listening;
  server.run();
  return {};
}

}  // namespace pw::host::net
