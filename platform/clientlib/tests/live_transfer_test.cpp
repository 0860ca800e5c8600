// Fetches and stores of document files against the real module, with their failures.
#include <signal.h>

#include <filesystem>
#include <thread>
#include <utility>

#include "live_fixture.h"
#include "penwright/channel/frames.h"

namespace pw::clientlib::testing {
namespace {

using namespace std::chrono_literals;
constexpr std::size_t kChunk = channel::kChunkSize;

std::string fetch_text(const std::filesystem::path& local, const std::string& doc) {
  return "saf(f=\"" + local.string() + "\"):getdoc " + doc;
}

class Transfers : public LiveTest {
 protected:
  std::filesystem::path local() const { return client / "local" / "doc.txt"; }
  void SetUp() override {
    std::filesystem::create_directories(local().parent_path());
    write_file(local(), "old local");
  }
  std::vector<std::string> local_names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(local().parent_path()))
      names.push_back(e.path().filename().string());
    return names;
  }
};

TEST_F(Transfers, FetchWritesTheLocalFileAndAnswersItsPath) {
  auto library = connected("alice");
  std::vector<std::uint64_t> seen;
  library->set_progress_callback([&](std::uint64_t done, std::uint64_t total) {
    seen.push_back(done);
    EXPECT_EQ(total, 11u);
    return true;
  });
  EXPECT_EQ(library->sreadpkv(fetch_text(local(), "G1 D1")), local().string());
  EXPECT_EQ(read_file(local()), "document 1\n");
  EXPECT_EQ(local_names(), std::vector<std::string>{"doc.txt"});
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 11u);
}

// Cancelled at the first progress report, or only at the last (every byte is in by then):
// the target stays as it was, and nothing is left beside it.
TEST_F(Transfers, FetchCancelledFromTheProgressCallbackLeavesTheTarget) {
  auto library = connected("alice");
  const std::string content(3 * kChunk + 7, 'b');
  host().write_drive_file("DOCS/D5.TXT", content);
  for (bool at_last : {false, true}) {
    library->set_progress_callback([&](std::uint64_t done, std::uint64_t total) {
      if (at_last && done == total) std::this_thread::sleep_for(300ms);  // the person deciding
      return at_last && done < total;
    });
    EXPECT_EQ(library->sreadpkv(fetch_text(local(), "G1 D5")), "") << at_last;
    EXPECT_EQ(library->last_error(), "The transfer was cancelled") << at_last;
    EXPECT_EQ(read_file(local()), "old local") << at_last;
    EXPECT_EQ(local_names(), std::vector<std::string>{"doc.txt"}) << at_last;
  }
  library->set_progress_callback([](std::uint64_t, std::uint64_t) { return true; });
  EXPECT_EQ(library->sreadpkv(fetch_text(local(), "G1 D5")), local().string());
  EXPECT_EQ(read_file(local()), content);
  host().write_drive_file("DOCS/D5.TXT", "document 5\n");
}

// A file that shrinks while the host sends it (far larger than the host reads ahead, so the
// host is still reading it at the first progress report) fails the fetch with the host's
// reason, and the target stays as it was.
TEST_F(Transfers, FetchOfAFileThatShrinksWhileItIsSentFails) {
  auto library = connected("alice");
  host().write_drive_file("DOCS/D5.TXT", std::string(48u << 20, 'c'));
  bool shrunk = false;
  library->set_progress_callback([&](std::uint64_t, std::uint64_t) {
    if (!std::exchange(shrunk, true))
      std::filesystem::resize_file(host().drive_c() / "DOCS" / "D5.TXT", kChunk);
    return true;
  });
  EXPECT_EQ(library->sreadpkv(fetch_text(local(), "G1 D5")), "");
  EXPECT_EQ(library->last_error(), "The host stopped the transfer");
  EXPECT_EQ(read_file(local()), "old local");
  EXPECT_EQ(local_names(), std::vector<std::string>{"doc.txt"});
  host().write_drive_file("DOCS/D5.TXT", "document 5\n");
}

TEST_F(Transfers, RejectedFetchWritesNothing) {
  auto library = connected("alice");
  for (const char* doc : {"G1 NOFILE", "G3 B1", "G1 NOPE", "G9 D1"}) {
    EXPECT_EQ(library->sreadpkv(fetch_text(local(), doc)), "") << doc;
    EXPECT_EQ(read_file(local()), "old local") << doc;
    EXPECT_EQ(local_names(), std::vector<std::string>{"doc.txt"}) << doc;
  }
  EXPECT_EQ(library->Connected(), 1);
}

TEST_F(Transfers, StoreSendsTheLocalFileAndRecordsWhoStoredIt) {
  auto library = connected("alice");
  std::string content(3 * kChunk + 17, 'x');
  content[kChunk] = 'y';
  write_file(local(), content);
  std::uint64_t last = 0;
  library->set_progress_callback([&](std::uint64_t done, std::uint64_t) {
    last = done;
    return true;
  });
  EXPECT_EQ(library->swrtdpkv("saf:putdoc G1 D4", -1, local().c_str()), "OK")
      << library->last_error();
  EXPECT_EQ(last, content.size());
  EXPECT_EQ(host().read_drive_file("DOCS/D4.TXT"), content);
  std::string info = library->sreadpkv("sa:docinfo G1 D4");
  EXPECT_NE(info.find("\talice\t"), std::string::npos) << info;
}

// The end of a store waits for the program's answer to the last progress report; the host is
// not late meanwhile, however long the program takes.
TEST_F(Transfers, StoreWaitsForTheProgramAsLongAsItTakes) {
  Settings quick = settings();
  quick.timeout = 1s;
  auto library = make_library(quick);
  library->set_login_prompt(answer("alice", kPassword));
  ASSERT_EQ(library->connect_to(profile("alice")), 1) << library->last_error();
  write_file(local(), "answered slowly");
  library->set_progress_callback([&](std::uint64_t done, std::uint64_t total) {
    if (done == total) std::this_thread::sleep_for(2500ms);  // a person deciding
    return true;
  });
  EXPECT_EQ(library->swrtdpkv("saf:putdoc G1 D4", -1, local().c_str()), "OK")
      << library->last_error();
  EXPECT_EQ(library->Connected(), 1);
  EXPECT_EQ(host().read_drive_file("DOCS/D4.TXT"), "answered slowly");
}

TEST_F(Transfers, StoreFailures) {
  auto library = connected("alice");
  write_file(local(), std::string(4 * kChunk, 'z'));
  // Cancelled at the first progress, or only at the last (every byte is out by then): the
  // host keeps its file either way.
  for (bool at_last : {false, true}) {
    int calls = 0;
    library->set_progress_callback([&](std::uint64_t done, std::uint64_t total) {
      ++calls;
      return at_last && done < total;
    });
    EXPECT_EQ(library->swrtdpkv("saf:putdoc G1 D5", -1, local().c_str()), "");
    if (!at_last) {
      EXPECT_EQ(calls, 1);
    }
    EXPECT_EQ(host().read_drive_file("DOCS/D5.TXT"), "document 5\n") << at_last;
  }
  library->set_progress_callback(nullptr);
  // Refused by the module, and a local file that is not there.
  EXPECT_EQ(library->swrtdpkv("saf:putdoc G3 B1", -1, local().c_str()), "");
  EXPECT_EQ(host().read_drive_file("BOB/B1.TXT"), "bob's\n");
  EXPECT_EQ(library->swrtdpkv("saf:putdoc G1 D5", -1, (client / "missing").c_str()), "");
  EXPECT_NE(library->last_error().find("missing"), std::string::npos);
  EXPECT_EQ(library->Connected(), 1);
  EXPECT_EQ(library->sreadpkv("sa:docinfo G1 D5").rfind("G1\tD5\t", 0), 0u);
}

// The document is deleted with its file while alice's store of it is under way (its end
// waits for her program's last progress answer): the store fails and the file stays deleted.
TEST_F(Transfers, FileDeletedDuringItsStoreStaysDeleted) {
  auto alice = connected("alice");
  auto sysop = connected("sysop");
  ASSERT_EQ(sysop->swrtdpkv("sa:adddoc", -1, "G1\tGONE\tGoing\t\t\tC:\\DOCS\\GONE.TXT"), "OK");
  write_file(local(), std::string(4 * kChunk, 'z'));
  bool deleted = false;
  alice->set_progress_callback([&](std::uint64_t, std::uint64_t) {
    if (!deleted) deleted = sysop->swrtdpkv("sa:deldoc", -1, "G1\tGONE\tYES") == "OK";
    return true;
  });
  EXPECT_EQ(alice->swrtdpkv("saf:putdoc G1 GONE", -1, local().c_str()), "");
  EXPECT_TRUE(deleted);
  EXPECT_FALSE(std::filesystem::exists(host().dir() / "drives" / "C" / "DOCS" / "GONE.TXT"));
  EXPECT_EQ(alice->Connected(), 1);
  EXPECT_EQ(alice->sreadpkv("sa:docinfo G1 GONE"), "");
}

TEST(KilledHost, DownloadCutInTheMiddleLeavesTheLocalFileUntouched) {
  TempDir root;
  HostProcess host(root / "data");
  host.add_user("alice", kPassword);
  host.add_user("sysop", kPassword, true);
  host.put("sysop", "sa:addgroup", "G1|Group one|alice\t");
  host.write_drive_file("DOCS/BIG.BIN", std::string(64u << 20, 'b'));
  host.put("sysop", "sa:adddoc", "G1\tBIG\tBig\t\t\tC:\\DOCS\\BIG.BIN");
  host.start();

  auto library = connect_alice(host, root.path());
  ASSERT_EQ(library->Connected(), 1);
  RecordingSink sink;
  sink.attach(*library, 1);

  std::filesystem::create_directories(root / "local");
  std::filesystem::path local = root / "local" / "big.bin";
  write_file(local, "old local");
  bool killed = false;
  library->set_progress_callback([&](std::uint64_t done, std::uint64_t total) {
    if (!killed && done > 0 && done < total) {
      host.signal(SIGKILL);
      killed = true;
    }
    return true;
  });
  EXPECT_EQ(library->sreadpkv(fetch_text(local, "G1 BIG")), "");
  EXPECT_TRUE(killed);
  EXPECT_EQ(read_file(local), "old local");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(root / "local"))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"big.bin"});
  EXPECT_TRUE(sink.pump_until(*library, kSessionShutdown));
  EXPECT_EQ(library->Connected(), 0);
}

}  // namespace
}  // namespace pw::clientlib::testing
