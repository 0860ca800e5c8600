// Arbitrary request texts and data blocks, served to the catalogue module's query and put
// routines through the real host. Besides the sanitizers' reports, it checks that nothing
// is ever written outside the drives: the data directory holds only its own files, and a
// folder beside the drive stays as it was.
#include <unistd.h>

#include <asio/post.hpp>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/data_dir.h"
#include "core/file_receiver.h"
#include "core/host.h"

namespace {

namespace fs = std::filesystem;
using namespace pw::host;

// An upload whose whole content is already in memory. It can be told to fail, which takes a store
// down the path where the received file has to be given up.
class BytesUpload final : public UploadSource {
 public:
  BytesUpload(std::string content, bool fails, asio::io_context& loop)
      : content_(std::move(content)), fails_(fails), loop_(loop) {}
  std::uint64_t size() const override { return content_.size(); }
  void start(std::shared_ptr<FileReceiver> receiver, std::function<void(bool)> done) override {
    // The write comes first in the condition, so an upload meant to fail has still handed over its
    // bytes before it reports failure.
    bool ok = static_cast<bool>(receiver->write(content_.data(), content_.size())) && !fails_;
    // The end is posted, not called from here, so start() returns to its caller before done runs
    // on the loop.
    asio::post(loop_, [done, ok] { done(ok); });
  }

 private:
  std::string content_;
  bool fails_;
  asio::io_context& loop_;
};

// One host and its three users, kept for the whole run. The sessions are declared after the host,
// so they are destroyed before it.
struct World {
  fs::path root, dir;
  std::unique_ptr<Host> host;
  std::shared_ptr<Session> sysop, member, stranger;
};

// Aborting makes a broken check count as a crash, so the fuzzer reports the input that led to it.
void die(const std::string& why) {
  std::fprintf(stderr, "request_fuzz: %s\n", why.c_str());
  std::abort();
}

// Submits one request and runs the loop on this thread until the answer comes. The callback writes
// to locals of this function, so returning without an answer would leave it dangling references;
// die() ends the process instead.
Answer serve(World& w, const std::shared_ptr<Session>& s, Request r) {
  Answer result;
  bool answered = false;
  w.host->submit(s, std::move(r), [&](const Answer& a) {
    result = a;
    answered = true;
  });
  while (!answered && w.host->loop().run_one() > 0) {
  }
  // A loop that ran out of work stays stopped, and run_one() would return 0 at once for the next
  // request.
  w.host->loop().restart();
  if (!answered) die("a request got no answer");
  if (w.host->selection_depth() != 0) die("record file selection left unbalanced");
  return result;
}

// Built on the first call and reused, so what one input stores is still there for the next ones.
World& world() {
  static World w = [] {
    World w;
    // The process id keeps fuzzers running side by side out of each other's folders; a folder left
    // under the same id is removed first.
    w.root = fs::temp_directory_path() / ("penwright-fuzz-" + std::to_string(getpid()));
    fs::remove_all(w.root);
    w.dir = w.root / "data";
    if (!init_data_dir(w.dir)) die("cannot make the data directory");
    fs::create_directories(w.dir / "outside");
    std::ofstream(w.dir / "outside" / "keep.txt") << "keep";
    fs::create_directories(w.dir / "drives" / "C" / "DOCS");
    std::ofstream(w.dir / "drives" / "C" / "DOCS" / "A.TXT") << "a";
    auto host = Host::open({w.dir, nullptr, nullptr});
    if (!host) die(host.error().message);
    w.host = std::move(*host);
    auto& users = w.host->users();
    (void)users.add("sysop", 1, {"SYSOP"}, std::nullopt);
    (void)users.add("member", 0, {}, std::nullopt);
    (void)users.add("stranger", 0, {}, std::nullopt);
    w.sysop = *w.host->open_session("sysop");
    w.member = *w.host->open_session("member");
    w.stranger = *w.host->open_session("stranger");
    // A group and a document that names A.TXT are put in through ordinary requests, so that inputs
    // have existing records to work on.
    serve(w, w.sysop, {"KORVEX", RequestKind::put, "t", "sa:addgroup", "G1|One|member\t", nullptr});
    serve(w, w.sysop,
          {"KORVEX", RequestKind::put, "t", "sa:adddoc", "G1\tD1\tT\tD\tK\tC:\\DOCS\\A.TXT",
           nullptr});
    std::atexit([] { fs::remove_all(world().root); });
    return w;
  }();
  return w;
}

void check_nothing_outside(const World& w) {
  // Names are compared exactly, so a new file that the host keeps in its data directory has to be
  // added here, or every input fails.
  static const std::set<std::string> allowed = {"host.conf",   "host.db",         "host.db-wal",
                                                "host.db-shm", "korvex.MCV",      "korvex.MDF",
                                                "KORVEX.DAT",  "KORVEX.DAT-wal",  "KORVEX.DAT-shm",
                                                "KORVEXG.DAT", "KORVEXG.DAT-wal", "KORVEXG.DAT-shm",
                                                "audit.db",    "audit.db-wal",    "audit.db-shm",
                                                "drives",      "outside",         "tls"};
  for (const auto& entry : fs::directory_iterator(w.dir))
    if (!allowed.count(entry.path().filename().string()))
      die("written outside the drives: " + entry.path().string());
  for (const auto& entry : fs::directory_iterator(w.root))
    if (entry.path() != w.dir) die("written outside the data directory: " + entry.path().string());
  int count = 0;
  for (const auto& entry : fs::directory_iterator(w.dir / "outside")) {
    (void)entry;
    ++count;
  }
  std::ifstream keep(w.dir / "outside" / "keep.txt");
  std::string content((std::istreambuf_iterator<char>(keep)), {});
  // The count catches a file added or removed, the content one overwritten in place.
  if (count != 1 || content != "keep") die("the folder beside the drive changed");
  // Only the names beside C are checked: stores may write inside it.
  for (const auto& entry : fs::directory_iterator(w.dir / "drives"))
    if (entry.path().filename() != "C") die("written beside the drive folder");
}

}  // namespace

// Input: one byte choosing user and routine, then the request text, a zero byte, and the data
// block (or the uploaded content of a store).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  World& w = world();
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t zero = rest.find('\0');
  // Without a zero byte, zero is npos and the whole rest is the request text, with an empty block.
  std::string text = rest.substr(0, zero);
  std::string block = zero == std::string::npos ? "" : rest.substr(zero + 1);
  const std::shared_ptr<Session>* users[] = {&w.sysop, &w.member, &w.stranger};
  // The low two bits give 0 to 3, and 3 wraps round to sysop. A first byte of 13 (8 + 4 + 1) is a
  // put by member with an upload that succeeds; 29 adds 16 and makes the upload fail.
  const auto& session = *users[(data[0] & 3) % 3];
  Request request{"KORVEX", (data[0] & 4) ? RequestKind::put : RequestKind::query,
                  "fuzz",   text,
                  block,    nullptr};
  // This bit does not depend on the routine, so a query can carry an upload too.
  if (data[0] & 8)
    request.upload = std::make_shared<BytesUpload>(block, data[0] & 16, w.host->loop());
  serve(w, session, std::move(request));
  // Checked after each input, so that a stray file is blamed on the input that wrote it.
  check_nothing_outside(w);
  return 0;
}
