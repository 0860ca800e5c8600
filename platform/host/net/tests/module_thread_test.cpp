// The host served in this process, so that a test can hold its module thread: what must
// never wait for that thread (TLS, logins, the requests the host answers itself, pings) goes
// on while it is held, and the module's requests are answered once it is let go.
#include <gtest/gtest.h>
#include <signal.h>

#include <asio/post.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "host_process.h"
#include "net/channel_server.h"
#include "test_client.h"

namespace pw::host::net::testing {
namespace {

using Kind = channel::AnswerMessage::Kind;
using RequestKind = channel::RequestMessage::Kind;

class ServedHere {
 public:
  explicit ServedHere(HostProcess& data, std::size_t io_threads) {
    // As the host's program does: a client gone is an error of its write, not a signal.
    signal(SIGPIPE, SIG_IGN);
    auto opened = Host::open({data.dir(), nullptr, nullptr});
    EXPECT_TRUE(opened) << opened.error().message;
    host_ = std::move(*opened);
    ServerOptions options;
    options.port = 0;
    options.port_file = data.dir() / "port";
    options.io_threads = io_threads;
    server_ = std::thread([this, options] {
      auto served = serve(*host_, options);
      EXPECT_TRUE(served) << served.error().message;
    });
    auto give_up = std::chrono::steady_clock::now() + 20s;
    while (port_ == 0 && std::chrono::steady_clock::now() < give_up) {
      std::ifstream(options.port_file) >> port_;
      if (port_ == 0) std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(port_, 0);
  }
  ~ServedHere() {
    kill(getpid(), SIGTERM);
    server_.join();
  }

  std::uint16_t port() const { return port_; }
  // Holds the module thread until the returned promise is kept.
  std::promise<void> hold_module_thread() {
    std::promise<void> release, holding;
    asio::post(host_->loop(), [held = release.get_future().share(), &holding] {
      holding.set_value();
      held.wait();
    });
    holding.get_future().wait();
    return release;
  }

 private:
  std::unique_ptr<Host> host_;
  std::thread server_;
  std::uint16_t port_ = 0;
};

std::string config_put(std::uint32_t id, const std::string& value) {
  return channel::encode(
      channel::RequestMessage{id, RequestKind::put, "KORVEX", "t", "saul:config", value, {}});
}

TEST(ModuleThread, LoginsAndTheHostsOwnRequestsNeverWaitForIt) {
  for (std::size_t io_threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(io_threads) + " I/O threads");
    HostProcess data;
    data.add_user("alice", "alice-pw");
    data.add_user("sysop", "sysop-pw", true);
    data.put("sysop", "sa:addgroup", "G1|Group one|alice\t");
    ServedHere served(data, io_threads);
    std::string token = TestClient(served.port()).login("alice", "alice-pw", true).token;
    ASSERT_FALSE(token.empty());
    // Accepting is the module thread's: the connections are made before it is held.
    TestClient with_password(served.port()), with_token(served.port());

    std::promise<void> release = served.hold_module_thread();
    ASSERT_TRUE(with_password.login("alice", "alice-pw").ok);
    ASSERT_TRUE(with_token.login("alice", token, false, channel::Login::Method::token).ok);
    EXPECT_EQ(with_password.request("su:userinfo").kind, Kind::reply);
    with_token.send(config_put(40, "kept"));
    auto stored = channel::decode_answer(with_token.expect(FrameType::answer));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->kind, Kind::ok);
    EXPECT_EQ(with_password.request("saul:config").text, "kept");
    with_token.send(channel::encode_frame(FrameType::ping, ""));
    with_token.expect(FrameType::pong);
    // The module's request waits for the thread, and the host's own answer overtakes it.
    with_password.send(channel::encode(
        channel::RequestMessage{50, RequestKind::query, "KORVEX", "t", "sa:getgrp G1", {}, {}}));
    EXPECT_EQ(with_password.request("su:userinfo").kind, Kind::reply);

    release.set_value();
    auto group = channel::decode_answer(with_password.expect(FrameType::answer));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->id, 50u);
    EXPECT_EQ(group->kind, Kind::reply);
  }
}

}  // namespace
}  // namespace pw::host::net::testing
