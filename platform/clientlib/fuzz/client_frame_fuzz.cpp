// Arbitrary host bytes into a logged-in client protocol with one request of every kind
// pending. Beyond no crash and no sanitizer report: nothing may be written but the fetch's own
// target, whatever paths the host names.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "protocol.h"

namespace {

using namespace pw::clientlib;
namespace fs = std::filesystem;

// Made once, never destroyed (the exit handler still needs it), removed at exit.
const fs::path& work_dir() {
  static const fs::path* dir = [] {
    std::string pattern = (fs::temp_directory_path() / "client-fuzz-XXXXXX").string();
    auto* made = new fs::path(::mkdtemp(pattern.data()));
    std::ofstream(*made / "up.bin") << std::string(1000, 'u');
    return made;
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(*dir, ec);
    });
    return true;
  }();
  (void)cleanup;
  return *dir;
}

Outgoing request(const std::string& text, const std::string& tag) {
  Outgoing o;
  o.app = "KORVEX";
  o.text = text;
  o.tag = tag;
  return o;
}

void start_requests(ClientProtocol& p, EventQueue& events, TimePoint now) {
  const fs::path local = work_dir() / "doc.txt";
  for (Serial s = 1; s <= 3; ++s) events.begin(s);
  p.fetch(1, request("saf(f=\"x\"):getdoc G D", "getdoc"), local, {}, now);
  p.read(2, request("sa:docinfo G D", "docinfo"), 1, now);
  p.list(3, request("sa:grplst", "grplst"), "grplst", 50, 1, now);
  auto upload = FileUpload::open(work_dir() / "up.bin");
  if (upload) {
    Outgoing put = request("saf:putdoc G D", "putdoc");
    put.kind = pw::channel::RequestMessage::Kind::put;
    p.store(4, put, std::move(*upload), {}, now);
  }
  p.call(5, request("sa:docinfo G D", "docinfo"), {}, now);
}

void check_nothing_else_written() {
  for (const auto& entry : fs::directory_iterator(work_dir())) {
    std::string name = entry.path().filename().string();
    if (name != "doc.txt" && name != "up.bin") std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  EventQueue events;
  events.set_sink(1, [](const std::string&) {});
  TimePoint now{};
  {
    ClientProtocol p(
        events, ProtocolOptions{std::chrono::milliseconds(100), std::chrono::milliseconds(30)});
    p.start(
        {}, {}, [](LoginOutcome) {}, now);
    // Most inputs start logged in, so the fuzzer spends its time on the session itself.
    if ((data[0] & 1) == 0) {
      std::string ok = pw::channel::encode(pw::channel::LoginResult{true, "", "u", ""});
      p.feed(ok.data(), ok.size(), now);
    }
    start_requests(p, events, now);
    std::size_t piece = 1 + (data[0] >> 1);
    for (std::size_t at = 1; at < size; at += piece) {
      p.feed(data + at, std::min(piece, size - at), now);
      while (p.next_output(now)) {
      }
      now += std::chrono::milliseconds(data[at] & 0x3f);
      p.tick(now);
      events.dispatch();
    }
    if (data[0] & 0x80) p.cancel(1);
    p.lose("end of input");
    events.dispatch();
  }
  check_nothing_else_written();
  std::error_code ec;
  fs::remove(work_dir() / "doc.txt", ec);
  return 0;
}
