// The library over a real TLS connection to a host that never answers.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "penwright/clientlib/library.h"
#include "silent_host.h"
#include "temp_dir.h"

namespace pw::clientlib {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class SilentHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings settings;
    settings.config_dir = dir / "config";
    settings.home_dir = dir / "home";
    settings.timeout = 300ms;
    library = make_library(settings);
    library->set_login_prompt([](const LoginQuestion& q) -> std::optional<LoginAnswer> {
      if (!q.problem.empty()) return std::nullopt;
      return LoginAnswer{q.profile.host, q.profile.port, "someone", "secret", false};
    });
    library->set_callback_sink(
        1, [this](const std::string& name) { events.push_back(name + "|" + library->namdpk()); });
    Profile profile;
    profile.port = host.port();
    profile.certificate = dir / "silent.der";
    std::ofstream(profile.certificate, std::ios::binary) << host.certificate();
    ASSERT_EQ(library->connect_to(profile), 1) << library->last_error();
  }

  // The events until "Session shutdown", or all that came within `patience`.
  std::vector<std::string> drain(std::chrono::milliseconds patience = 3s) {
    auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline &&
           (events.empty() || events.back() != std::string(kSessionShutdown) + "|")) {
      library->wait_for_events(20ms);
      library->dispatch_events();
    }
    return events;
  }

  testing::TempDir dir;
  testing::SilentHost host;
  std::unique_ptr<ClientLibrary> library;
  std::vector<std::string> events;
};

TEST_F(SilentHostTest, SynchronousCallTimesOutAndBreaksTheConnection) {
  auto start = Clock::now();
  EXPECT_EQ(library->sreadpkv("sa:docinfo G1 D1"), "");
  auto took = Clock::now() - start;
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(library->last_error(), "The host did not answer in time");
  EXPECT_EQ(drain(), std::vector<std::string>{"Session shutdown|"});
  EXPECT_EQ(library->Connected(), 0);
}

// One caller polls the socket, the other waits for it: both must still keep their own time.
TEST_F(SilentHostTest, CallsFromTwoThreadsBothTimeOut) {
  std::string replies[2] = {"none yet", "none yet"};
  Clock::duration took[2]{};
  auto call = [&](int i) {
    auto start = Clock::now();
    replies[i] = library->sreadpkv("sa:docinfo G1 D" + std::to_string(i + 1));
    took[i] = Clock::now() - start;
  };
  std::thread other(call, 1);
  call(0);
  other.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(replies[i], "") << i;
    EXPECT_GE(took[i], 250ms) << i;
    EXPECT_LT(took[i], 3s) << i;
  }
  EXPECT_EQ(library->last_error(), "The host did not answer in time");
  EXPECT_EQ(drain(), std::vector<std::string>{"Session shutdown|"});
}

TEST_F(SilentHostTest, ListingTimesOutAsARejectionWould) {
  ASSERT_NE(library->rgtdpk("sa:grplst", "grplst", 9999, 1), -1);
  EXPECT_EQ(drain(), (std::vector<std::string>{"No more dynapaks|grplst", "Session shutdown|"}));
  EXPECT_EQ(library->Connected(), 0);
}

TEST_F(SilentHostTest, FreeupEndsQuietly) {
  ASSERT_NE(library->readpk("sa:docinfo G1 D1", 1), -1);
  // Also what another thread still waits for: nothing of it reaches the program, not even
  // its timeout's end of the session.
  std::string waited = "(none)";
  std::thread waiting([&] { waited = library->sreadpkv("sa:docinfo G1 D2"); });
  std::this_thread::sleep_for(100ms);  // the call under way
  library->freeup();
  waiting.join();
  EXPECT_EQ(waited, "");
  EXPECT_EQ(library->Connected(), 0);
  EXPECT_TRUE(drain(500ms).empty());
}

// A hostile host names the account with a user id that breaks the host's own rule (a line
// break and a "[DEFAULT]" after it would start a section of the profile file): the login is
// refused with a clear message, and neither the profile file nor a token file is written.
TEST(HostileHost, LoginAnswersOutsideTheUserIdRuleSaveNothing) {
  struct Case {
    const char* name;
    std::string user;
    std::string token = "0123abcd";
  } cases[] = {
      {"a line feed", "alice\n[DEFAULT]\nhost=evil.example"},
      {"a carriage return", "alice\r[DEFAULT]"},
      {"a tab", "alice\tbob"},
      {"a bar", "alice|bob"},
      {"30 characters", std::string(30, 'a')},
      {"empty", ""},
      {"a line feed in the token", "alice", "0123\n[DEFAULT]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::SilentHost host({true, "", c.user, c.token});
    Settings settings;
    settings.config_dir = dir / "config";
    settings.home_dir = dir / "home";
    std::filesystem::create_directories(settings.config_dir);
    const std::string before = "[DEFAULT]\nhost=127.0.0.1\nuser=alice\n";
    std::ofstream(settings.config_dir / "profiles.ini") << before;
    auto library = make_library(settings);
    int asked = 0;
    library->set_login_prompt([&](const LoginQuestion& q) -> std::optional<LoginAnswer> {
      if (asked++) return std::nullopt;
      return LoginAnswer{q.profile.host, q.profile.port, "alice", "secret", true};
    });
    Profile profile;
    profile.port = host.port();
    profile.certificate = dir / "host.der";
    std::ofstream(profile.certificate, std::ios::binary) << host.certificate();
    EXPECT_EQ(library->connect_to(profile), 0);
    EXPECT_EQ(library->Connected(), 0);
    EXPECT_NE(library->last_error().find("invalid user id"), std::string::npos)
        << library->last_error();
    EXPECT_EQ(asked, 1) << "a host that answers so is not asked again";
    EXPECT_EQ(testing::read_file(settings.config_dir / "profiles.ini"), before);
    EXPECT_FALSE(std::filesystem::exists(settings.config_dir / "tokens"));
  }
}

// A login that asked to be remembered is remembered only when the host gave a token and it
// is stored (a host whose disk is full logs in without one).
TEST(HostileHost, ALoginIsRememberedOnlyWithAStoredToken) {
  for (std::string token : {"", "0123abcd"}) {
    SCOPED_TRACE(token.empty() ? "no token" : "a token");
    testing::TempDir dir;
    testing::SilentHost host({true, "", "alice", token});
    Settings settings;
    settings.config_dir = dir / "config";
    settings.home_dir = dir / "home";
    auto library = make_library(settings);
    library->set_login_prompt([&](const LoginQuestion& q) -> std::optional<LoginAnswer> {
      return LoginAnswer{q.profile.host, q.profile.port, "alice", "secret", true};
    });
    Profile profile;
    profile.port = host.port();
    profile.certificate = dir / "host.der";
    std::ofstream(profile.certificate, std::ios::binary) << host.certificate();
    ASSERT_EQ(library->connect_to(profile), 1) << library->last_error();
    EXPECT_EQ(library->remembered(), !token.empty());
    EXPECT_EQ(std::filesystem::exists(settings.config_dir / "tokens" / "DEFAULT"), !token.empty());
    library->freeup();
    EXPECT_FALSE(library->remembered()) << "no connection";
  }
}

// A port whose connections the kernel takes in and nobody ever speaks on: a TLS handshake
// with it waits until its deadline.
class MuteListener {
 public:
  MuteListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      ADD_FAILURE() << "no listening socket";
    port_ = ntohs(address.sin_port);
  }
  ~MuteListener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(ConnectCancel, AnotherThreadEndsAConnectSoonAndOnlyThatOne) {
  testing::TempDir dir;
  MuteListener mute;
  Settings settings;
  settings.config_dir = dir / "config";
  settings.home_dir = dir / "home";
  settings.timeout = 20s;
  auto library = make_library(settings);
  library->set_login_prompt([](const LoginQuestion& q) -> std::optional<LoginAnswer> {
    return LoginAnswer{q.profile.host, q.profile.port, "someone", "secret", false};
  });
  std::atomic<int> reaching{0};
  std::string reached;
  library->set_connect_observer([&](const Profile& profile) {
    reached = profile.host + ":" + std::to_string(profile.port);
    ++reaching;
  });
  Profile profile;
  profile.port = mute.port();
  std::thread cancel([&] {
    while (reaching == 0) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(200ms);  // the handshake under way
    library->cancel_connect();
  });
  auto start = Clock::now();
  EXPECT_EQ(library->connect_to(profile), 0);
  cancel.join();
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(library->last_error(), kLoginCancelled);
  EXPECT_EQ(reached, "127.0.0.1:" + std::to_string(mute.port()));

  // Nothing under way: a cancel asked for now is not kept for the next connect.
  library->cancel_connect();
  testing::SilentHost host;
  profile.port = host.port();
  profile.certificate = dir / "silent.der";
  std::ofstream(profile.certificate, std::ios::binary) << host.certificate();
  EXPECT_EQ(library->connect_to(profile), 1) << library->last_error();
  library->freeup();  // before the host, which waits for its connection to end
}

}  // namespace
}  // namespace pw::clientlib
