// Connecting: profiles, the host's certificate, logins, stored tokens, and the end of a
// session.
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "host_trust.h"
#include "live_fixture.h"

namespace pw::clientlib::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Tests that start from a profile file write it themselves, because the port is known only once
// the host runs. What the library then leaves in the config folder (profiles.ini, known_hosts,
// tokens) is read back as part of the result.
class Connect : public LiveTest {
 protected:
  void write_profile(const std::string& user, bool with_certificate) {
    std::string text = "[DEFAULT]\nhost=127.0.0.1\nport=" + std::to_string(host().port()) +
                       "\nuser=" + user + "\n";
    // Without this line nothing pins the host, and known_hosts or the trust prompt has to decide.
    if (with_certificate) text += "certificate=" + host().certificate().string() + "\n";
    std::filesystem::create_directories(client / "config");
    write_file(client / "config" / "profiles.ini", text);
  }
  // Worked out from the certificate file, not from a connection, so it is an independent value to
  // hold the library's against. The file must be readable, as the result is dereferenced
  // unchecked.
  std::string host_fingerprint() const {
    return certificate_fingerprint(*read_certificate(host().certificate()));
  }
};

TEST_F(Connect, PromptedLoginTrustsOnFirstUseAndSavesTheProfile) {
  auto library = make_library(settings());
  Profile unpinned = profile("");
  unpinned.certificate.clear();
  unpinned.port = 1;  // the prompt's answer decides where to go
  int trusted = 0;
  std::string shown;
  library->set_trust_prompt([&](const Profile&, const std::string& fp) {
    ++trusted;
    shown = fp;
    return true;
  });
  library->set_login_prompt([&](const LoginQuestion& q) -> std::optional<LoginAnswer> {
    ++prompts;
    EXPECT_EQ(q.problem, "");
    return LoginAnswer{"127.0.0.1", host().port(), "alice", kPassword, false};
  });
  ASSERT_EQ(library->connect_to(unpinned), 1) << library->last_error();
  EXPECT_EQ(library->Connected(), 1);
  EXPECT_EQ(trusted, 1);
  EXPECT_EQ(shown, host_fingerprint());
  // The whole file is compared: one line with host, port and fingerprint, and nothing else.
  EXPECT_EQ(read_file(client / "config" / "known_hosts"),
            "127.0.0.1:" + std::to_string(host().port()) + " " + shown + "\n");
  // The answer's port and user are what is saved, not the port 1 that was passed in.
  std::string ini = read_file(client / "config" / "profiles.ini");
  EXPECT_NE(ini.find("port=" + std::to_string(host().port())), std::string::npos) << ini;
  EXPECT_NE(ini.find("user=alice"), std::string::npos) << ini;
  // The last field of the answer was false, so no token may be kept.
  EXPECT_FALSE(std::filesystem::exists(client / "config" / "tokens" / "DEFAULT"));

  // The saved profile connects again; the host is known now.
  ASSERT_EQ(library->connect("DEFAULT"), 1) << library->last_error();
  EXPECT_EQ(trusted, 1);
  // Trust was remembered but the login was not: the second connect needs the password again,
  // though not the fingerprint.
  EXPECT_EQ(prompts, 2);
}

// A person may take a while to compare a fingerprint; the host waits only so long for a hello.
TEST_F(Connect, TrustPromptMayTakeLongerThanTheHostWaitsForAHello) {
  // The short hello time needs a host of its own, and that host starts without users.
  HostProcess slow(client / "slow");
  slow.add_user("alice", kPassword);
  // The sleep in the trust prompt has to outlast this hello time, or the test would pass without
  // showing anything.
  slow.start("hello=200");
  auto library = make_library(settings());
  Profile unpinned = profile("alice");
  unpinned.certificate.clear();
  unpinned.port = slow.port();
  int trusted = 0;
  library->set_trust_prompt([&](const Profile&, const std::string&) {
    ++trusted;
    std::this_thread::sleep_for(600ms);  // the person reading
    return true;
  });
  library->set_login_prompt(answer("alice", kPassword));
  ASSERT_EQ(library->connect_to(unpinned), 1) << library->last_error();
  // One question is enough: the answer given after the long wait still holds for the login.
  EXPECT_EQ(trusted, 1);
  EXPECT_EQ(library->Connected(), 1);
}

TEST_F(Connect, UnknownHostWithoutTrustPromptIsRefused) {
  write_profile("alice", false);
  auto library = make_library(settings());
  library->set_login_prompt(answer("alice", kPassword));
  EXPECT_EQ(library->connect("DEFAULT"), 0);
  EXPECT_NE(library->last_error().find("not known"), std::string::npos) << library->last_error();
  EXPECT_EQ(prompts, 1);  // asked once: a host that is not trusted is not worth asking again
}

TEST_F(Connect, ChangedCertificateIsRefusedWithBothFingerprints) {
  write_profile("alice", false);
  // A fingerprint the host cannot have, stored under its real address, stands for a certificate
  // that has changed since.
  write_file(client / "config" / "known_hosts",
             "127.0.0.1:" + std::to_string(host().port()) + " AA:BB\n");
  auto library = make_library(settings());
  library->set_login_prompt(answer("alice", kPassword));
  // This prompt would accept anything; a changed certificate must be refused all the same.
  library->set_trust_prompt([](const Profile&, const std::string&) { return true; });
  EXPECT_EQ(library->connect("DEFAULT"), 0);
  const std::string why = library->last_error();
  // Only the first line is compared exactly. The advice after it holds a path that differs from
  // run to run, so it is searched for instead.
  EXPECT_EQ(why.substr(0, why.find('\n')),
            "The host's certificate has changed: expected AA:BB, got " + host_fingerprint() + ".");
  EXPECT_NE(why.find("remove the line of 127.0.0.1:" + std::to_string(host().port()) + " from " +
                     (client / "config" / "known_hosts").string()),
            std::string::npos)
      << why;
  EXPECT_EQ(library->Connected(), 0);
}

TEST_F(Connect, ProfileCertificateMustBeTheHostsOwn) {
  // Never started: only the certificate of its data directory is needed, to pin the wrong one.
  HostProcess other(client / "other");
  auto library = make_library(settings());
  library->set_login_prompt(answer("alice", kPassword));
  Profile wrong = profile("alice");
  wrong.certificate = other.certificate();
  EXPECT_EQ(library->connect_to(wrong), 0);
  EXPECT_NE(library->last_error().find("does not match"), std::string::npos)
      << library->last_error();
  // The same library then connects with the right certificate, so a refusal leaves nothing behind
  // that blocks the next try.
  EXPECT_EQ(library->connect_to(profile("alice")), 1) << library->last_error();
}

TEST_F(Connect, WithoutPromptOrToken) {
  // The certificate is pinned so that the missing password is the only thing left to fail.
  write_profile("alice", true);
  auto library = make_library(settings());
  EXPECT_EQ(library->connect("DEFAULT"), 0);
  EXPECT_EQ(library->last_error(), "No password for alice: no login prompt and no stored token");
}

TEST_F(Connect, UnreachableHost) {
  auto library = make_library(settings());
  library->set_login_prompt(answer("alice", kPassword));
  Profile nowhere = profile("alice");
  // Nothing is expected to listen on port 1, so the connect is turned down at once and no timeout
  // has to pass.
  nowhere.port = 1;
  EXPECT_EQ(library->connect_to(nowhere), 0);
  EXPECT_NE(library->last_error().find("Cannot reach 127.0.0.1:1"), std::string::npos)
      << library->last_error();
  // Asking again would not help here, since the prompt is not declared able to change the host;
  // the next test sets prompt_may_change_host and gets a second question.
  EXPECT_EQ(prompts, 1);
}

// A log-on window can name another host: it is asked again after an unreachable one, with
// what was typed, until the person gets it right.
TEST_F(Connect, PromptThatMayChangeTheHostIsAskedAgainAfterAnUnreachableOne) {
  Settings s = settings();
  s.prompt_may_change_host = true;
  auto library = make_library(s);
  std::vector<LoginQuestion> asked;
  library->set_login_prompt([&](const LoginQuestion& q) -> std::optional<LoginAnswer> {
    asked.push_back(q);
    // The question is already stored at this point, so the size is 1 during the first call: that
    // answer goes to port 1, the second to the real host.
    const std::uint16_t port = asked.size() == 1 ? 1 : host().port();  // a typo, then right
    return LoginAnswer{"127.0.0.1", port, "alice", kPassword, false};
  });
  ASSERT_EQ(library->connect_to(profile("alice")), 1) << library->last_error();
  ASSERT_EQ(asked.size(), 2u);
  // The second question carries what was typed, port 1, and not the port of the profile passed to
  // connect_to.
  EXPECT_EQ(asked[1].profile.port, 1);
  EXPECT_EQ(asked[1].profile.user, "alice");
  EXPECT_EQ(asked[1].problem.rfind("Cannot reach 127.0.0.1:1", 0), 0u) << asked[1].problem;
  // An unreachable host has not turned the login down, so the question has a problem but is not
  // marked as refused.
  EXPECT_FALSE(asked[1].refused);
  // The answer that worked is saved, not the typo before it.
  std::string ini = read_file(client / "config" / "profiles.ini");
  EXPECT_NE(ini.find("port=" + std::to_string(host().port())), std::string::npos) << ini;
}

// With a stored token for a host that cannot be reached, the log-on window is asked; the
// token is not sent to the host the person names instead, and is dropped once logged on there.
// A host that is reached but not trusted is not a typo: the log-on window is not asked again.
TEST_F(Connect, PromptThatMayChangeTheHostIsNotAskedAgainForAnUntrustedOne) {
  HostProcess other(client / "other");
  Settings s = settings();
  s.prompt_may_change_host = true;
  auto library = make_library(s);
  library->set_login_prompt(answer("alice", kPassword));
  Profile wrong = profile("alice");
  // The shared host does answer at this address, but with a certificate other than the pinned one.
  wrong.certificate = other.certificate();
  EXPECT_EQ(library->connect_to(wrong), 0);
  EXPECT_NE(library->last_error().find("does not match"), std::string::npos)
      << library->last_error();
  EXPECT_EQ(prompts, 1);
}

TEST_F(Connect, StoredTokenThatCannotReachItsHostLeadsToTheLogOnWindow) {
  write_profile("erin", true);
  {
    // Logs in once to leave a token behind. The block ends this library, so only the files carry
    // over to those below.
    auto first = make_library(settings());
    first->set_login_prompt(answer("erin", kPassword, true));
    ASSERT_EQ(first->connect("DEFAULT"), 1) << first->last_error();
  }
  const std::filesystem::path token_file = client / "config" / "tokens" / "DEFAULT";
  ASSERT_TRUE(std::filesystem::exists(token_file));
  std::string ini = read_file(client / "config" / "profiles.ini");
  const std::string port_line = "port=" + std::to_string(host().port());
  // Moves the saved profile to an unreachable port while the token stays. The port line has to be
  // there: replace throws when find gave npos.
  ini.replace(ini.find(port_line), port_line.size(), "port=1");
  write_file(client / "config" / "profiles.ini", ini);

  Settings terminal = settings();
  auto plain = make_library(terminal);
  plain->set_login_prompt(answer("erin", kPassword));
  // Without prompt_may_change_host the failed try with the token ends the connect, even though a
  // login prompt is set.
  EXPECT_EQ(plain->connect("DEFAULT"), 0);
  EXPECT_EQ(prompts, 1);  // only the first library's

  Settings window = settings();
  window.prompt_may_change_host = true;
  auto library = make_library(window);
  std::vector<LoginQuestion> asked;
  library->set_login_prompt([&](const LoginQuestion& q) -> std::optional<LoginAnswer> {
    asked.push_back(q);
    return LoginAnswer{"127.0.0.1", host().port(), "erin", kPassword, false};
  });
  ASSERT_EQ(library->connect("DEFAULT"), 1) << library->last_error();
  // The token is tried before anyone is asked, so the very first question already names port 1 and
  // the failure to reach it.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].profile.port, 1);
  EXPECT_EQ(asked[0].problem.rfind("Cannot reach 127.0.0.1:1", 0), 0u) << asked[0].problem;
  EXPECT_FALSE(std::filesystem::exists(token_file));
}

TEST_F(Connect, RememberedTokenServesOtherInstancesUntilForgotten) {
  write_profile("erin", true);
  {
    auto first = make_library(settings());
    first->set_login_prompt(answer("erin", kPassword, true));
    ASSERT_EQ(first->connect("DEFAULT"), 1) << first->last_error();
  }
  std::filesystem::path token_file = client / "config" / "tokens" / "DEFAULT";
  ASSERT_TRUE(std::filesystem::exists(token_file));
  struct stat st {};
  ::stat(token_file.c_str(), &st);
  // Only the owner may read or write the token; the mask drops the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Kept in memory so that the same token can be put back after it has been revoked. Its first
  // line is the user it belongs to.
  std::string token = read_file(token_file);
  EXPECT_EQ(token.rfind("erin\n", 0), 0u);

  // No prompt at all: the token is enough, also for regapp alone.
  auto second = make_library(settings());
  ASSERT_EQ(second->connect("DEFAULT"), 1) << second->last_error();
  // Zeroed, so the bytes after a short first field end the string for the comparison below.
  char record[305] = {};
  ASSERT_EQ(second->sreadpk("su:userinfo", sizeof record, record), 1);
  EXPECT_STREQ(record, "erin");
  auto third = make_library(settings());
  // With a token stored, regapp connects by itself; the next test shows the same call without one.
  EXPECT_EQ(third->regapp("KORVEX", 1), 1);
  EXPECT_EQ(third->Connected(), 1);
  third->freeup();

  EXPECT_EQ(second->forget_token(), 1);
  EXPECT_FALSE(std::filesystem::exists(token_file));
  second->freeup();
  // The host revoked it: a copy of the file is refused, and then deleted.
  write_file(token_file, token);
  auto fourth = make_library(settings());
  EXPECT_EQ(fourth->connect("DEFAULT"), 0);
  // The same message as with no token at all: a refused token is dropped, and there is no prompt
  // to fall back on.
  EXPECT_EQ(fourth->last_error(), "No password for erin: no login prompt and no stored token");
  EXPECT_FALSE(std::filesystem::exists(token_file));
}

TEST_F(Connect, RegappWithoutTokenDoesNotConnect) {
  write_profile("alice", true);
  auto library = make_library(settings());
  library->set_login_prompt(answer("alice", kPassword));
  // Registering succeeds even though no connection is made. The prompt is set but stays unused:
  // regapp alone must not open a log-on window.
  EXPECT_EQ(library->regapp("KORVEX", 1), 1);
  EXPECT_EQ(library->Connected(), 0);
  EXPECT_EQ(prompts, 0);
  // Empty and overlong names are refused; the six letters of KORVEX pass.
  EXPECT_EQ(library->regapp("", 1), 0);
  EXPECT_EQ(library->regapp("TOOLONGNAME", 1), 0);
}

// A host of its own: failed logins slow down every further one from the same address.
TEST(Logins, WrongPasswordsAreAnsweredAlikeAndSlowedDown) {
  TempDir root;
  HostProcess host(root / "data");
  host.add_user("dave", kPassword);
  host.start();
  Settings settings;
  settings.config_dir = root / "config";
  settings.home_dir = root / "home";
  Profile profile;
  profile.port = host.port();
  profile.certificate = host.certificate();

  std::vector<std::string> problems;
  std::vector<Clock::time_point> asked;
  // The empty host and port 0 leave the profile's address in place: the problems that come back
  // are failed logins, not an unreachable host.
  std::vector<LoginAnswer> answers = {
      {"", 0, "nobody", "x", false},
      {"", 0, "dave", "wrong", false},
      {"", 0, "dave", "wrong", false},
      {"", 0, "dave", "wrong", false},
  };
  auto library = make_library(settings);
  library->set_login_prompt([&](const LoginQuestion& q) -> std::optional<LoginAnswer> {
    problems.push_back(q.problem);
    asked.push_back(Clock::now());
    // The question was counted just above, so four answers allow five questions; the fifth gets
    // none, which ends the connect.
    if (problems.size() > answers.size()) return std::nullopt;
    return answers[problems.size() - 1];
  });
  EXPECT_EQ(library->connect_to(profile), 0);
  const std::string failed = "Login failed: unknown user or wrong password";
  // Giving up at the prompt keeps the host's reason as the last error.
  EXPECT_EQ(library->last_error(), failed);
  // An ASSERT, because the checks below index up to 4.
  ASSERT_EQ(problems.size(), 5u);
  EXPECT_EQ(problems[0], "");
  // An unknown user (answer 0) and a wrong password (answers 1 to 3) must read the same, so the
  // message does not tell which names exist.
  for (std::size_t i = 1; i < problems.size(); ++i) EXPECT_EQ(problems[i], failed);
  // The fourth failure waits a second more than the first took.
  EXPECT_GE(asked[4] - asked[3], 1s);
  // Each gap between two questions is the time one login took: 3 to 4 is the fourth failure, 0 to
  // 1 the first. Comparing the two takes out the cost of connecting itself.
  EXPECT_GT(asked[4] - asked[3], asked[1] - asked[0] + 500ms);

  // The right password still works, without the wait (which would be 2 s by now).
  library->set_login_prompt([](const LoginQuestion& q) -> std::optional<LoginAnswer> {
    return LoginAnswer{q.profile.host, q.profile.port, "dave", kPassword, false};
  });
  auto start = Clock::now();
  EXPECT_EQ(library->connect_to(profile), 1) << library->last_error();
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST(HostShutdown, ConnectedClientsGetSessionShutdown) {
  TempDir root;
  HostProcess host(root / "data");
  host.add_user("alice", kPassword);
  host.start();
  auto library = connect_alice(host, root.path());
  ASSERT_EQ(library->Connected(), 1);
  RecordingSink main_window, other_window;
  main_window.attach(*library, 1);
  other_window.attach(*library, 2);

  // SIGTERM lets the host say goodbye to its clients, unlike a kill, which they notice only as a
  // lost connection.
  host.signal(SIGTERM);
  EXPECT_TRUE(main_window.pump_until(*library, kSessionShutdown));
  // Not pumped on its own: dispatching the library's events for the first sink has served the
  // second as well.
  EXPECT_EQ(other_window.seen,
            std::vector<std::string>{
                "Session shutdown|Session shutdown|The host ended the session: Session shutdown"});
  // Status 0 means serve ended by itself; dying of the signal would give 143 (128 + 15).
  EXPECT_EQ(host.wait(), 0) << host.output();
  EXPECT_EQ(library->Connected(), 0);
  // A call after the end of the session gives an empty answer and does not connect again.
  EXPECT_EQ(library->sreadpkv("sa:docinfo G1 D1"), "");
}

}  // namespace
}  // namespace pw::clientlib::testing
