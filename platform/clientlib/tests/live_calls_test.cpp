// Synchronous calls drive the connection on the caller's own thread: several callers at once,
// the listings that go on meanwhile, and a host that dies while a caller waits.
#include <signal.h>

#include <atomic>
#include <thread>

#include "live_fixture.h"

namespace pw::clientlib::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using Calls = LiveTest;

// Each caller checks that the answers it gets are its own; the listings that run all along
// must each come whole, in order, and only once.
TEST_F(Calls, SeveralThreadsAtOnceBesideListings) {
  auto library = connected("alice");
  RecordingSink sink;
  sink.attach(*library, 1);
  library->rgtdpk("sa:doclist G1", "doclist", 9999, 1);
  ASSERT_TRUE(sink.pump_until(*library, kNoMoreDynapaks));
  const std::vector<std::string> whole = sink.seen;
  ASSERT_EQ(whole.size(), 7u);

  constexpr int kCallers = 3;
  std::atomic<int> finished{0}, wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        std::string doc = "D" + std::to_string(1 + (i + t) % 5);
        if (library->sreadpkv("sa:docinfo G1 " + doc).rfind("G1\t" + doc + "\t", 0) != 0) ++wrong;
      }
      ++finished;
    });
  }
  int listings = 0;
  bool whole_each_time = true;
  while (whole_each_time && (finished < kCallers || listings < 3)) {
    sink.seen.clear();
    library->rgtdpk("sa:doclist G1", "doclist", 9999, 1);
    whole_each_time = sink.pump_until(*library, kNoMoreDynapaks) && sink.seen == whole;
    ++listings;
  }
  for (auto& c : callers) c.join();
  EXPECT_TRUE(whole_each_time) << "listing " << listings << " gave " << sink.seen.size();
  EXPECT_EQ(wrong, 0);
  sink.seen.clear();
  library->wait_for_events(200ms);
  library->dispatch_events();
  EXPECT_TRUE(sink.seen.empty()) << sink.seen.front();
  EXPECT_EQ(library->Connected(), 1);
}

// The caller itself reads the end of the connection: it must fail at once, not at its
// timeout, and the sinks must still hear of it.
TEST(DyingHost, CallerWaitingForAnAnswerHearsOfTheLoss) {
  TempDir root;
  HostProcess host(root / "data");
  fill_catalogue(host);
  host.start();
  Settings settings;
  settings.timeout = 20s;
  auto library = connect_alice(host, root.path(), settings);
  ASSERT_EQ(library->Connected(), 1);
  ASSERT_NE(library->sreadpkv("sa:docinfo G1 D1"), "");
  RecordingSink main_window, other_window;
  main_window.attach(*library, 1);
  other_window.attach(*library, 2);

  host.signal(SIGSTOP);  // the request is taken in but never answered
  std::string reply = "none yet";
  Clock::duration took{};
  std::thread caller([&] {
    auto start = Clock::now();
    reply = library->sreadpkv("sa:docinfo G1 D2");
    took = Clock::now() - start;
  });
  std::this_thread::sleep_for(300ms);
  host.signal(SIGKILL);
  caller.join();
  host.wait();
  EXPECT_EQ(reply, "");
  EXPECT_LT(took, 10s);
  EXPECT_EQ(library->last_error(), "The connection to the host was lost");
  EXPECT_TRUE(main_window.pump_until(*library, kSessionShutdown));
  EXPECT_EQ(other_window.seen,
            std::vector<std::string>{"Session shutdown||The connection to the host was lost"});
  EXPECT_EQ(library->Connected(), 0);
}

}  // namespace
}  // namespace pw::clientlib::testing
