// What strangers and members can make a served host hold. Each row attacks a real host from
// loopback addresses of its own: meanwhile the host's descriptors stay within the row's bound
// and a fresh client at another address still logs in; once the attacker has gone the
// descriptors are back where they were, and the log has grown by a few lines only. A starved
// host keeps a login waiting for tens of seconds or refuses it, so the login is held to a few
// seconds beyond what it takes on the quiet host (a sanitizer build on a busy two-core machine
// takes over a second under load); how fast it really is, is the login benchmark's figure.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "serve_fixture.h"

namespace pw::host::net::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A plain TCP connection from `source` that sends nothing (or what it is given).
class RawConnection {
 public:
  RawConnection(std::uint16_t port, const std::string& source) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(port);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
      ADD_FAILURE() << "cannot connect from " << source;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

 private:
  int fd_ = -1;
};

std::string loopback(int n) {
  return "127.0." + std::to_string(1 + n / 250) + "." + std::to_string(1 + n % 250);
}

std::size_t lines_of(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// What an attack holds; dropping it is the attacker leaving.
using Attack = std::shared_ptr<void>;

class BoundsTest : public ServeTest {
 protected:
  struct Row {
    const char* name;
    std::string settings;  // host.conf lines
    std::string timeouts;
    int descriptors = 0;  // the host's descriptor limit; 0: as inherited
    std::function<Attack(HostProcess&)> attack;
    std::size_t extra_descriptors;  // what the attack may add to the host's descriptors
    bool fresh_login_during = true;
    bool quiet_processor = false;  // the host must not spin meanwhile
    // What the attacker sets up first, not counted in the log's growth (a member's logins).
    std::function<Attack(HostProcess&)> setup = nullptr;
  };

  void SetUp() override {
    ServeTest::SetUp();
    host.add_user("bob", "bob-pw");
  }

  // The fresh client: another address, another account. How long its login took; nullopt
  // when it failed.
  std::optional<Clock::duration> fresh_login() {
    auto began = Clock::now();
    TestClient client(host.port(), "127.0.0.2", true);
    if (client.closed()) return std::nullopt;
    auto result = client.login("bob", "bob-pw");
    EXPECT_TRUE(result.ok) << result.message;
    if (!result.ok) return std::nullopt;
    return Clock::now() - began;
  }

  bool fresh_login_in_time() {
    auto took = fresh_login();
    if (!took) return false;
    auto limit = 5s + 4 * quiet_login_;
    EXPECT_LT(*took, limit)
        << "the login took " << std::chrono::duration_cast<std::chrono::milliseconds>(*took).count()
        << " ms, on a quiet host "
        << std::chrono::duration_cast<std::chrono::milliseconds>(quiet_login_).count() << " ms";
    return *took < limit;
  }

  bool descriptors_back_to(std::size_t baseline) {
    for (auto deadline = Clock::now() + 5s; Clock::now() < deadline;) {
      if (host.open_descriptors() <= baseline) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  void run(const Row& row) {
    SCOPED_TRACE(row.name);
    host.configure(row.settings);
    host.start(row.timeouts, row.descriptors);
    // What a session opens the first time (the record files, a fetched file) is open before
    // the baseline is taken.
    {
      auto warm = logged_in();
      ASSERT_EQ(warm->request("saf(f=\"x\"):getdoc G1 D1").kind,
                channel::AnswerMessage::Kind::file);
      warm->expect(FrameType::chunk);
      warm->expect(FrameType::end);
    }
    std::this_thread::sleep_for(200ms);
    auto quiet = fresh_login();
    ASSERT_TRUE(quiet.has_value());
    quiet_login_ = *quiet;
    std::size_t baseline = host.open_descriptors();
    Attack setup = row.setup ? row.setup(host) : nullptr;
    log_lines_ = lines_of(host.log());

    Attack attack = row.attack(host);
    std::this_thread::sleep_for(300ms);
    if (row.quiet_processor) {
      long before = host.cpu_ticks();
      std::this_thread::sleep_for(1s);
      EXPECT_LT(host.cpu_ticks() - before, 20) << "the host spins";
    }
    EXPECT_LE(host.open_descriptors(), baseline + row.extra_descriptors);
    if (row.fresh_login_during) {
      EXPECT_TRUE(fresh_login_in_time());
    }

    attack.reset();
    setup.reset();
    EXPECT_TRUE(descriptors_back_to(baseline))
        << host.open_descriptors() << " descriptors open, " << baseline << " before";
    EXPECT_TRUE(fresh_login_in_time());
    std::string log = host.log();
    std::size_t added = lines_of(log) - log_lines_;
    EXPECT_LE(added, 12u) << log;
  }

  std::size_t log_lines_ = 0;
  Clock::duration quiet_login_{};
};

// Wrong logins from one address sent on many connections at once, then abandoned: the checks
// of connections that have gone are dropped, and their sockets closed, at once.
Attack queued_wrong_logins(HostProcess& host) {
  auto clients = std::make_shared<std::vector<std::unique_ptr<TestClient>>>();
  for (int i = 0; i < 16; ++i) {
    auto client = std::make_unique<TestClient>(host.port(), "127.0.0.4");
    client->send(channel::encode(channel::Hello{channel::kProtocolVersion, "t"}));
    client->send(
        channel::encode(channel::Login{"alice", channel::Login::Method::password, "wrong", false}));
    clients->push_back(std::move(client));
  }
  return clients;
}

// Plain TCP connections that never start their handshake, `count` from each of `addresses`
// loopback addresses from 127.0.1.1 on.
Attack idle_connections(HostProcess& host, int count, int addresses) {
  auto connections = std::make_shared<std::vector<std::unique_ptr<RawConnection>>>();
  for (int i = 0; i < count; ++i)
    connections->push_back(std::make_unique<RawConnection>(host.port(), loopback(i % addresses)));
  return connections;
}

// A member logged in on as many sessions as the host's descriptors allow.
Attack sessions_until_out_of_descriptors(HostProcess& host) {
  std::string token = TestClient(host.port()).login("alice", "alice-pw", true).token;
  auto sessions = std::make_shared<std::vector<std::unique_ptr<TestClient>>>();
  for (int i = 0; i < 64; ++i) {
    auto client = std::make_unique<TestClient>(host.port(), "127.0.0.6", true);
    if (client->closed() || !client->login("alice", token, false, channel::Login::Method::token).ok)
      break;
    sessions->push_back(std::move(client));
  }
  EXPECT_GT(sessions->size(), 20u);
  return sessions;
}

// A member's session that sends many transfers at once and reads none of what comes back.
Attack pipelined_transfers(HostProcess& host, bool stores) {
  auto client = std::make_shared<TestClient>(host.port(), "127.0.0.3");
  EXPECT_TRUE(client->login("alice", "alice-pw").ok);
  client->pause_reading();
  using Kind = channel::RequestMessage::Kind;
  std::string requests;
  for (std::uint32_t id = 1; id <= 5000; ++id) {
    channel::RequestMessage m{id, Kind::query, "KORVEX", "t", "saf(f=\"x\"):getdoc G1 D1", "", {}};
    if (stores) {
      m.kind = Kind::put;
      m.text = "saf:putdoc G1 D1";
      m.upload_size = 1000;
    }
    requests += channel::encode(m);
  }
  client->send(requests);
  return client;
}

TEST_F(BoundsTest, PipelinedFetches) {
  run({"pipelined fetches", "", "", 0, [](HostProcess& h) { return pipelined_transfers(h, false); },
       4});
}

TEST_F(BoundsTest, PendingUploads) {
  run({"pending uploads", "", "", 0, [](HostProcess& h) { return pipelined_transfers(h, true); },
       12});
}

TEST_F(BoundsTest, QueuedWrongLoginsAtOneAddress) {
  run({"queued wrong logins at one address", "", "", 0, queued_wrong_logins, 20});
}

TEST_F(BoundsTest, IdleConnectionsFromOneAddress) {
  run({"idle TCP connections", "", "", 0,
       [](HostProcess& h) { return idle_connections(h, 200, 1); }, 20});
}

// At a descriptor limit of 64, a quarter of it is for connections that have not logged in;
// beyond that the oldest of them makes room for the newest.
TEST_F(BoundsTest, ConnectionsFromManyAddressesUpToALowDescriptorLimit) {
  run({"connections up to a low descriptor limit", "", "", 64,
       [](HostProcess& h) { return idle_connections(h, 80, 80); }, 20});
}

// Sessions of a member hold every descriptor: the connections that come meanwhile are refused
// without the host spinning on its accept or filling its log.
TEST_F(BoundsTest, ConnectionsWhileSessionsHoldEveryDescriptor) {
  Row row{"connections while sessions hold every descriptor",        "", "", 64,
          [](HostProcess& h) { return idle_connections(h, 80, 1); }, 64};
  row.setup = sessions_until_out_of_descriptors;
  row.fresh_login_during = false;
  row.quiet_processor = true;
  run(row);
}

}  // namespace
}  // namespace pw::host::net::testing
