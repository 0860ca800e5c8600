// Arbitrary client bytes, in arbitrary pieces, into one session of a real host (the catalogue
// module, real record files, real users). Besides the sanitizers' reports, it checks that
// nothing is served before a successful login: no answer, upload request, file frame or pong
// goes out until the session has sent a login_result saying ok.
//
// The password check is the one shortcut: "fuzz-pw" is the password of "fuzz" without Argon2,
// so the fuzzer can get past the login cheaply; the token check, the throttle and everything
// after the login are the real ones.
#include <unistd.h>

#include <asio/post.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "core/data_dir.h"
#include "core/host.h"
#include "net/batch_queue.h"
#include "net/front_desk.h"
#include "net/module_session.h"
#include "net/session_protocol.h"

namespace {

namespace fs = std::filesystem;
using namespace pw::host;
using namespace pw::host::net;
using pw::channel::FrameType;

void die(const char* why) {
  std::fprintf(stderr, "host_frame_fuzz: %s\n", why);
  std::abort();
}

struct World {
  fs::path root;
  std::unique_ptr<Host> host;
};

void serve_setup(Host& host, const std::shared_ptr<Session>& sysop, std::string text,
                 std::string data) {
  bool answered = false;
  host.submit(sysop, {"KORVEX", RequestKind::put, "t", std::move(text), std::move(data), nullptr},
              [&](const Answer&) { answered = true; });
  while (!answered && host.loop().run_one() > 0) {
  }
  host.loop().restart();
}

World& world() {
  static World w = [] {
    World w;
    w.root = fs::temp_directory_path() / ("penwright-frame-fuzz-" + std::to_string(getpid()));
    fs::remove_all(w.root);
    fs::path dir = w.root / "data";
    if (!init_data_dir(dir)) die("cannot make the data directory");
    fs::create_directories(dir / "drives" / "C" / "DOCS");
    std::ofstream(dir / "drives" / "C" / "DOCS" / "A.TXT") << "a file to fetch";
    auto host = Host::open({dir, nullptr, nullptr});
    if (!host) die("cannot open the host");
    w.host = std::move(*host);
    if (!w.host->users().add("fuzz", 1, {"SYSOP"}, std::string("fuzz-pw")))
      die("cannot add the user");
    auto sysop = *w.host->open_session("fuzz");
    serve_setup(*w.host, sysop, "sa:addgroup", "G1|One|fuzz\t");
    serve_setup(*w.host, sysop, "sa:adddoc", "G1\tD1\tT\tD\tK\tC:\\DOCS\\A.TXT");
    std::atexit([] { fs::remove_all(world().root); });
    return w;
  }();
  return w;
}

// Both sides of one session: what the protocol hands to the module's side goes there through
// the loop, as it would cross to the module thread. Records what the session sends and fails
// on anything served before a successful login.
class CheckingPeer final : public SessionPeer, public ModulePeer {
 public:
  explicit CheckingPeer(Host& host) : host_(host) {}

  void attach(const std::shared_ptr<SessionProtocol>& front,
              const std::shared_ptr<ModuleSession>& module) {
    front_ = front;
    module_ = module;
  }

  void send(std::string frame) override {
    if (frame.size() < pw::channel::kHeaderSize) die("a frame without its header");
    auto type = static_cast<FrameType>(static_cast<std::uint8_t>(frame[4]));
    if (type == FrameType::login_result && frame.size() > pw::channel::kHeaderSize &&
        frame[pw::channel::kHeaderSize] == 1)
      logged_in_ = true;
    bool served = type == FrameType::answer || type == FrameType::upload_ready ||
                  type == FrameType::chunk || type == FrameType::end || type == FrameType::pong ||
                  type == FrameType::cancel || type == FrameType::listing_end;
    if (served && !logged_in_) die("served before a login");
    if (closed_) die("sent after the session closed");
  }
  // As a connection does: whichever side closes it, the other stops, and what either sends
  // afterwards is not delivered.
  void close() override {
    closed_ = true;
    if (auto front = front_.lock()) front->closing();
    if (auto module = module_.lock()) module->closed();
  }
  void to_module(ModuleBatch batch) override {
    if (!logged_in_) die("frames for the module before a login");
    asio::post(host_.loop(), [module = module_, batch = std::move(batch)]() mutable {
      if (auto m = module.lock()) m->receive(batch);
    });
  }
  void read_on() override {}
  std::optional<std::chrono::steady_clock::time_point> file_taken_at() const override {
    return std::nullopt;
  }
  void resume_input() override {}
  void send_file(std::shared_ptr<FileReadAhead> file) override {
    if (!logged_in_) die("a file sent before a login");
    file->start([] {});
    file_ = std::move(file);
  }

  // Takes the frames of the file being sent, as a connection would, up to its last.
  void take_file() {
    auto file = std::move(file_);
    auto module = module_.lock();
    if (!file || !module) return;
    for (;;) {
      if (file->cancelled()) return;
      auto frame = file->next();
      if (!frame) {
        std::this_thread::yield();  // its reader thread is behind
        continue;
      }
      send(std::move(frame->bytes));
      if (frame->last) return module->file_sent(file.get());
    }
  }

 private:
  Host& host_;
  std::weak_ptr<SessionProtocol> front_;
  std::weak_ptr<ModuleSession> module_;
  std::shared_ptr<FileReadAhead> file_;
  bool logged_in_ = false;
  bool closed_ = false;
};

bool cheap_check(const std::string&, std::string_view password) {
  return password == "fuzz-pw";
}

void poll(Host& host) {
  host.loop().restart();
  for (int round = 0; round < 64 && host.loop().poll() > 0; ++round) {
  }
}

}  // namespace

// Input: one byte giving the size of the pieces the rest arrives in, then the client's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  World& w = world();
  Host& host = *w.host;
  BatchQueue queue(host.loop());
  auto desk = FrontDesk::open(
      host, queue, [](std::function<void()> job) { job(); }, 1, cheap_check);
  if (!desk) die("cannot open the front desk");
  LogLimiter peer_log;
  SessionContext context{**desk, host.limits(), ServerTimeouts{}, peer_log};
  ModuleContext module_context{host, ServerTimeouts{}, peer_log};
  CheckingPeer peer(host);
  auto module = std::make_shared<ModuleSession>(module_context, peer, "fuzz-address");
  auto session = std::make_shared<SessionProtocol>(context, peer, queue, "fuzz-address");
  peer.attach(session, module);
  session->start();
  std::size_t piece = std::size_t(data[0]) * 4 + 1;
  for (std::size_t at = 1; at < size; at += piece) {
    session->receive(data + at, std::min(piece, size - at));
    poll(host);
    peer.take_file();
    poll(host);
  }
  for (int i = 0; i < 8; ++i) {  // let the files queued be sent to their end
    peer.take_file();
    poll(host);
  }
  session->closed();
  session.reset();
  module->closed();
  module.reset();
  (*desk)->stop();
  poll(host);
  return 0;
}
