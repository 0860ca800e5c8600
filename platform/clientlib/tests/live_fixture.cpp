/*
 * Prepares what the live tests run against: a host process with a filled catalogue, and client
 * libraries logged in to it. The suite setup creates a folder and a host that its tests share
 * through static pointers, fills the catalogue first and only then starts the host. Each test
 * builds its libraries from settings that point into its own folder. Events reach a test through a
 * recording sink, so the test has to keep dispatching until the one it waits for is in the record.
 */
#include "live_fixture.h"

#include <thread>

namespace pw::clientlib::testing {

TempDir* LiveTest::shared_dir_ = nullptr;
HostProcess* LiveTest::shared_host_ = nullptr;

void fill_catalogue(HostProcess& host) {
  host.add_user("sysop", kPassword, true);
  for (const char* user : {"alice", "bob", "carol", "erin"}) host.add_user(user, kPassword);
  // Bars separate the group's id, title and members, and a tab ends each member. alice is in G1
  // and G2 but not in G3, which the listing and rejection tests count on.
  host.put("sysop", "sa:addgroup", "G1|Group one|alice\tcarol\terin\t");
  host.put("sysop", "sa:addgroup", "G2|Group two|alice\t");
  host.put("sysop", "sa:addgroup", "G3|Bob's group|bob\t");
  for (int i = 1; i <= 5; ++i) {
    std::string n = std::to_string(i);
    host.write_drive_file("DOCS/D" + n + ".TXT", "document " + n + "\n");
    host.put("sysop", "sa:adddoc",
             "G1\tD" + n + "\tDoc " + n + "\tdesc\tkeys\tC:\\DOCS\\D" + n + ".TXT");
  }
  // Catalogued without a file on the drive, so it shows up in listings while a fetch of it is
  // rejected.
  host.put("sysop", "sa:adddoc", "G1\tNOFILE\tNo file\t\t\tC:\\DOCS\\NOFILE.TXT");
  host.write_drive_file("BOB/B1.TXT", "bob's\n");
  host.put("sysop", "sa:adddoc", "G3\tB1\tBob's doc\t\t\tC:\\BOB\\B1.TXT");
}

void RecordingSink::attach(ClientLibrary& library, CallbackHandle handle) {
  // The sink holds this object and the library by reference, so both must outlive its last call.
  library.set_callback_sink(handle, [this, &library](const std::string& name) {
    seen.push_back(name + "|" + library.namdpk() + "|" + library.cbkrspv());
  });
}

bool RecordingSink::pump_until(ClientLibrary& library, const std::string& name,
                               std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Searches the whole record, so an event left from an earlier request ends the wait at once;
  // clear `seen` before waiting for the same name again.
  auto arrived = [&] {
    for (const auto& s : seen)
      if (s.rfind(name + "|", 0) == 0) return true;
    return false;
  };
  while (!arrived() && std::chrono::steady_clock::now() < deadline) {
    library.wait_for_events(std::chrono::milliseconds(50));
    library.dispatch_events();
  }
  return arrived();
}

void LiveTest::SetUpTestSuite() {
  shared_dir_ = new TempDir;
  shared_host_ = new HostProcess(shared_dir_->path() / "data");
  fill_catalogue(*shared_host_);
  shared_host_->start();
}

void LiveTest::TearDownTestSuite() {
  // The host goes first because its data folder lies inside the shared directory.
  delete shared_host_;
  delete shared_dir_;
  shared_host_ = nullptr;
  shared_dir_ = nullptr;
}

std::unique_ptr<ClientLibrary> connect_alice(HostProcess& host, const std::filesystem::path& root,
                                             Settings settings) {
  settings.config_dir = root / "config";
  settings.home_dir = root / "home";
  auto library = make_library(settings);
  library->set_login_prompt([](const LoginQuestion& q) -> std::optional<LoginAnswer> {
    // A question that carries a problem means the last answer failed; giving none ends the login
    // instead of repeating it.
    if (!q.problem.empty()) return std::nullopt;
    return LoginAnswer{q.profile.host, q.profile.port, "alice", kPassword, false};
  });
  Profile profile;
  profile.port = host.port();
  profile.certificate = host.certificate();
  EXPECT_EQ(library->connect_to(profile), 1) << library->last_error();
  return library;
}

Settings LiveTest::settings() const {
  Settings s;
  s.config_dir = client / "config";
  s.home_dir = client / "home";
  s.timeout = std::chrono::seconds(20);
  s.client_name = "clientlib-test";
  return s;
}

Profile LiveTest::profile(const std::string& user) const {
  Profile p;
  p.host = "127.0.0.1";
  p.port = host().port();
  p.user = user;
  p.certificate = host().certificate();
  return p;
}

LoginPrompt LiveTest::answer(const std::string& user, const std::string& password, bool remember) {
  return [this, user, password, remember](const LoginQuestion& q) -> std::optional<LoginAnswer> {
    ++prompts;
    if (!q.problem.empty()) return std::nullopt;
    return LoginAnswer{q.profile.host, q.profile.port, user, password, remember};
  };
}

std::unique_ptr<ClientLibrary> LiveTest::connected(const std::string& user) {
  auto library = make_library(settings());
  library->set_login_prompt(answer(user, kPassword));
  EXPECT_EQ(library->connect_to(profile(user)), 1) << library->last_error();
  return library;
}

}  // namespace pw::clientlib::testing
