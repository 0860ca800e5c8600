/*
 * Runs a real host on a temporary data directory and turns its callback answers into return
 * values. A request goes to the cached session of its user, and the calling thread then runs the
 * host's loop until the callback has fired. Console lines gather in a shared vector that outlives
 * any one host, so they carry over a restart.
 */
#include "test_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "bytes_upload.h"
#include "core/data_dir.h"

namespace pw::host::testing {
namespace {

namespace fs = std::filesystem;

fs::path fresh_dir() {
  static std::atomic<int> counter{0};
  // The process id separates test programs running at once, the counter separates hosts within one
  // program.
  fs::path dir = fs::temp_directory_path() /
                 ("penwright-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // Clears what an earlier process with the same id may have left.
  fs::remove_all(dir);
  return dir;
}

Answer convert(const pw::host::Answer& a) {
  Answer out;
  switch (a.kind) {
    case pw::host::Answer::Kind::reply:
      out.kind = Answer::Kind::reply;
      break;
    case pw::host::Answer::Kind::file:
      out.kind = Answer::Kind::file;
      break;
    case pw::host::Answer::Kind::ok:
      out.kind = Answer::Kind::ok;
      break;
    case pw::host::Answer::Kind::reject:
      out.kind = Answer::Kind::reject;
      break;
  }
  out.tag = a.tag;
  out.text = a.text;
  out.file = a.file;
  return out;
}

}  // namespace

TestHost::TestHost() : TestHost([](const fs::path&) {}) {}

TestHost::TestHost(const std::function<void(const fs::path&)>& before_open)
    : dir_(fresh_dir()), console_(std::make_shared<std::vector<ConsoleLine>>()) {
  // The order matters: init makes the directory, before_open may then change it, and only after
  // that does the host read it.
  auto made = init_data_dir(dir_);
  if (!made) throw std::runtime_error(made.error().message);
  before_open(dir_);
  open();
}

TestHost::~TestHost() {
  close();
  // With an error code remove_all reports a failure here instead of throwing out of the
  // destructor.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void TestHost::open() {
  // The callback holds its own reference to the vector rather than to this object.
  auto console = console_;
  auto host = Host::open({dir_,
                          [console](std::string_view s, std::string_view d) {
                            console->emplace_back(std::string(s), std::string(d));
                          },
                          nullptr});
  if (!host) throw std::runtime_error(host.error().message);
  host_ = std::move(*host);
}

void TestHost::close() {
  // Sessions go before the host that opened them; the next request of a user opens a new one.
  sessions_.clear();
  host_.reset();
}

void TestHost::restart() {
  close();
  open();
}

void TestHost::add_user(const std::string& id, bool admin, std::vector<std::string> keys) {
  auto done = host_->users().add(id, admin ? 1 : 0, keys, std::nullopt);
  if (!done) throw std::runtime_error(done.error().message);
}

std::shared_ptr<Session> TestHost::session(const std::string& user) {
  auto it = sessions_.find(user);
  if (it != sessions_.end()) return it->second;
  auto opened = host_->open_session(user);
  if (!opened) throw std::runtime_error(opened.error().message);
  // Kept, so all requests of one user share a session until close().
  return sessions_[user] = *opened;
}

Answer TestHost::serve(const std::string& user, pw::host::Request request) {
  Answer result;
  bool answered = false;
  // The callback captures locals by reference, which holds because the loop below runs until it
  // has been called or no work is left.
  host_->submit(session(user), std::move(request), [&](const pw::host::Answer& a) {
    result = convert(a);
    answered = true;
  });
  auto& loop = host_->loop();
  // run_one() returns 0 when the loop has run out of work, so a request that is never answered
  // ends the wait instead of hanging the test.
  while (!answered && loop.run_one() > 0) {
  }
  // A loop that ran out of work stays stopped until restarted, and the next request needs it
  // running.
  loop.restart();
  EXPECT_TRUE(answered) << "the host gave no answer";
  EXPECT_EQ(host_->selection_depth(), 0u) << "record file selection left unbalanced";
  return result;
}

Answer TestHost::query(const std::string& user, const std::string& text, const std::string& tag) {
  return serve(user, {"KORVEX", RequestKind::query, tag, text, {}, nullptr});
}

Answer TestHost::put(const std::string& user, const std::string& text, const std::string& data) {
  return serve(user, {"KORVEX", RequestKind::put, "t", text, data, nullptr});
}

Answer TestHost::store(const std::string& user, const std::string& text, const std::string& content,
                       bool upload_fails) {
  // The upload posts its outcome to the same loop that serve() runs, so both halves of the store
  // advance there.
  return serve(user, {"KORVEX",
                      RequestKind::put,
                      "t",
                      text,
                      {},
                      std::make_shared<BytesUpload>(content, upload_fails, host_->loop())});
}

std::vector<Answer> TestHost::list(const std::string& user, const std::string& first_text) {
  std::vector<Answer> entries;
  std::string text = first_text;
  std::string tag = "list";
  // The bound ends a listing that never rejects. A reply tagged "x" makes the next request "sa:x"
  // with the tag "x"; the first answer that is not a reply ends the list and is not included.
  for (int guard = 0; guard < 100000; ++guard) {
    Answer a = query(user, text, tag);
    if (a.kind != Answer::Kind::reply) break;
    entries.push_back(a);
    text = "sa:" + a.tag;
    tag = a.tag;
  }
  return entries;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void write_file(const fs::path& path, const std::string& content) {
  // Makes the missing parent folders first, since opening a stream does not.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace pw::host::testing
