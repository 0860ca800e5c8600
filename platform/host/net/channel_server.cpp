#include "net/channel_server.h"

#include <asio/ip/tcp.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <csignal>
#include <map>
#include <memory>

#include "net/authenticator.h"
#include "net/connection.h"
#include "net/port_file.h"
#include "net/tls_context.h"
#include "net/worker_pool.h"
#include "penwright/base/log.h"

namespace pw::host::net {
namespace {

// Two threads keep two password checks going while the loop serves everyone else; Argon2id
// takes tens of megabytes for each.
constexpr std::size_t kPasswordThreads = 2;

class ChannelServer {
 public:
  ChannelServer(Host& host, const ServerOptions& options, std::unique_ptr<asio::ssl::context> tls);
  Expected<void, ServerError> listen();
  void run();

 private:
  void accept();
  void stop();
  void connection_finished(Connection* connection);
  void finish();

  Host& host_;
  ServerOptions options_;
  std::unique_ptr<asio::ssl::context> tls_;
  WorkerPool pool_{kPasswordThreads};
  SessionContext context_;
  asio::ip::tcp::acceptor acceptor_;
  asio::signal_set signals_;
  asio::steady_timer grace_;
  std::map<Connection*, std::shared_ptr<Connection>> connections_;
  bool stopping_ = false;
  bool finished_ = false;
};

ChannelServer::ChannelServer(Host& host, const ServerOptions& options,
                             std::unique_ptr<asio::ssl::context> tls)
    : host_(host),
      options_(options),
      tls_(std::move(tls)),
      context_{host,
               Authenticator::make(
                   host, [this](auto job) { pool_.run(std::move(job)); },
                   Authenticator::limits_of(host.limits(), kPasswordThreads)),
               options.timeouts},
      acceptor_(host.loop()),
      signals_(host.loop(), SIGTERM, SIGINT),
      grace_(host.loop()) {}

Expected<void, ServerError> ChannelServer::listen() {
  std::string where = options_.address + ":" + std::to_string(options_.port);
  asio::error_code ec;
  auto address = asio::ip::make_address(options_.address, ec);
  if (ec) return unexpected(ServerError{"cannot listen on " + where + ": not an IP address"});
  asio::ip::tcp::endpoint endpoint(address, options_.port);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return unexpected(ServerError{"cannot listen on " + where + ": " + ec.message()});
  std::uint16_t port = acceptor_.local_endpoint().port();
  if (!options_.port_file.empty())
    if (auto written = write_port_file(options_.port_file, port); !written) return written;
  log::info("listening on " + options_.address + ":" + std::to_string(port));
  return {};
}

void ChannelServer::run() {
  signals_.async_wait([this](const asio::error_code& ec, int signal) {
    if (ec) return;
    log::info("stopping on signal " + std::to_string(signal));
    stop();
  });
  accept();
  host_.loop().run();
  // What the closed connections left on the loop (their cancelled reads and timers) ends now,
  // while the sessions' shared state still exists.
  host_.loop().restart();
  for (int round = 0; round < 100 && host_.loop().poll() > 0; ++round) {
  }
}

void ChannelServer::accept() {
  acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
    if (stopping_) return;
    if (!ec) {
      // Requests and answers are small frames that each wait for the other side: no Nagle.
      asio::error_code ignored;
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      auto connection = std::make_shared<Connection>(
          std::move(socket), *tls_, context_, options_.max_queued_bytes,
          [this](Connection* finished) { connection_finished(finished); });
      connections_[connection.get()] = connection;
      connection->start();
    } else {
      log::warning("cannot accept a connection: " + ec.message());
    }
    accept();
  });
}

void ChannelServer::stop() {
  if (stopping_) return;
  stopping_ = true;
  asio::error_code ignored;
  acceptor_.close(ignored);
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

void ChannelServer::connection_finished(Connection* connection) {
  connections_.erase(connection);
  if (stopping_ && connections_.empty()) finish();
}

void ChannelServer::finish() {
  if (finished_) return;
  finished_ = true;
  grace_.cancel();
  auto connections = std::move(connections_);
  connections_.clear();
  for (auto& [raw, connection] : connections) connection->abort();
  context_.logins->stop();
  host_.shutdown();
  log::info("stopped");
  host_.loop().stop();
}

}  // namespace

Expected<void, ServerError> serve(Host& host, const ServerOptions& options) {
  auto tls = make_tls_context(host.data_dir());
  if (!tls) return unexpected(tls.error());
  ChannelServer server(host, options, std::move(*tls));
  if (auto listening = server.listen(); !listening) return listening;
  server.run();
  return {};
}

}  // namespace pw::host::net
