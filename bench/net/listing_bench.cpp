// The listing group's documents through rgtdpk ("sa:doclist", streamed by the host), drained
// with dispatch_events on this thread and timed from the call to "No more dynapaks", beside
// one raw TLS transfer of the bytes the listing moves (its start and grants one way, its
// entries and end the other), and beside as many echo round trips of one entry's sizes (what
// a listing cost when the library asked for each entry itself). Then another session's docinfo
// round trips while listings run one after another, beside the same round trips alone: what
// a listing takes of the module thread from others.
#include <atomic>
#include <chrono>
#include <thread>

#include "catalogue_names.h"
#include "library_benches.h"
#include "library_session.h"
#include "load_generator.h"
#include "report.h"
#include "stats.h"
#include "wire_sizes.h"

namespace pw::netbench {
namespace {

using Clock = std::chrono::steady_clock;

struct ListingRun {
  double millis = 0;
  int entries = 0;
  std::string first_name;  // the first entry's packet name (its reply tag)
  std::string first_text;
};

double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

BenchResult<ListingRun> list_once(clientlib::ClientLibrary& library, int documents) {
  ListingRun run;
  bool ended = false, lost = false;
  library.set_callback_sink(kBenchCallback, [&](const std::string& event) {
    if (event == clientlib::kDynapakReceived) {
      std::string text = library.cbkrspv();
      if (text.empty()) return;
      if (++run.entries == 1) {
        run.first_name = library.namdpk();
        run.first_text = text;
      }
    } else {
      ended = true;
      lost = event == clientlib::kSessionShutdown;
    }
  });
  auto start = Clock::now();
  auto handle = library.rgtdpk(std::string("sa:doclist ") + kListingGroup, "doclist", documents,
                               kBenchCallback);
  if (handle == -1) return unexpected(BenchError{"rgtdpk failed: " + library.last_error()});
  auto give_up = start + std::chrono::minutes(2);
  while (!ended && Clock::now() < give_up) {
    library.wait_for_events(std::chrono::milliseconds(100));
    library.dispatch_events();
  }
  run.millis = millis(Clock::now() - start);
  library.remove_callback_sink(kBenchCallback);
  if (!ended || lost) return unexpected(BenchError{"the listing did not end"});
  if (run.entries != documents)
    return unexpected(BenchError{"the listing gave " + std::to_string(run.entries) + " of " +
                                 std::to_string(documents) + " entries"});
  return run;
}

// The bytes of a listing of `count` entries of `sizes.answer` bytes each on the wire: the
// start and the grants from the client, the entries and the end from the host.
// The library asks for the channel's largest window and grants half of one at a time.
WireSizes listing_bytes(const std::string& text, WireSizes sizes, int count) {
  constexpr std::uint16_t kWindow = channel::kMaxListingWindow;
  constexpr std::uint16_t kGrant = kWindow / 2;
  channel::ListingStart start{1, "KORVEX", "doclist", text, channel::kMaxListingEntries, kWindow};
  std::uint64_t grants = static_cast<std::uint64_t>(count / kGrant) *
                         channel::encode(channel::ListingGrant{1, kGrant}).size();
  return {channel::encode(start).size() + grants,
          sizes.answer * static_cast<std::uint64_t>(count) +
              channel::encode(channel::ListingEnd{1}).size()};
}

BenchResult<double> echo_once(EchoClient& echo, WireSizes total) {
  auto start = Clock::now();
  if (auto done = echo.round_trip(total.request, total.answer); !done)
    return unexpected(done.error());
  return millis(Clock::now() - start);
}

BenchResult<double> echo_many(EchoClient& echo, WireSizes sizes, int count) {
  auto start = Clock::now();
  for (int i = 0; i < count; ++i)
    if (auto done = echo.round_trip(sizes.request, sizes.answer); !done)
      return unexpected(done.error());
  return millis(Clock::now() - start);
}

// Another session's docinfo round trips, one at a time on one connection (the load
// generator's), with listings running back to back on this thread through the window or not.
struct Neighbour {
  Summary round_trips;
  int listings = 0;
};

BenchResult<Neighbour> neighbour(LibraryBench& bench, bool listing) {
  LoadOptions load;
  load.port = bench.host_port;
  load.connections = 1;
  load.threads = 1;
  load.nodelay = bench.nodelay;
  load.exchanges = channel_exchanges({bench.token.user, bench.token.token, bench.documents});
  load.warm_up = std::chrono::milliseconds(bench.brief ? 200 : 500);
  load.window = std::chrono::milliseconds(bench.brief ? 500 : 2000);
  std::atomic<bool> open{false}, closed{false};
  LoadHooks hooks{[&] { open = true; }, [&] { closed = true; }};
  BenchResult<LoadResult> result = unexpected(BenchError{"the load did not run"});
  std::thread other([&] { result = run_load(load, hooks); });
  Neighbour n;
  BenchError failed{};
  while (listing && !closed) {
    if (!open) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    auto run = list_once(bench.library, bench.documents);
    if (!run) {
      failed = run.error();
      break;
    }
    ++n.listings;
  }
  other.join();
  if (!failed.message.empty()) return unexpected(failed);
  if (!result) return unexpected(result.error());
  n.round_trips = summarize(std::move(result->latencies_us));
  return n;
}

std::string microseconds(double us) {
  return std::to_string(int(us + 0.5)) + " us";
}

}  // namespace

BenchResult<Lines> bench_listing(LibraryBench& bench) {
  // The first listing warms both ends and gives an entry's sizes.
  auto first = list_once(bench.library, bench.documents);
  if (!first) return unexpected(first.error());
  // A continuation asks with the last entry's reply tag and is answered with the next one's,
  // which has the same length.
  WireSizes sizes = query_sizes("sa:" + first->first_name, first->first_name, first->first_name,
                                first->first_text);
  const std::string text = std::string("sa:doclist ") + kListingGroup;
  WireSizes total = listing_bytes(text, sizes, bench.documents);
  const int rounds = bench.brief ? 1 : 5;
  std::vector<double> ours, transfer, echoes;
  // Interleaved, so that the machine's load falls on all three alike.
  for (int round = 0; round < rounds; ++round) {
    auto run = list_once(bench.library, bench.documents);
    if (!run) return unexpected(run.error());
    ours.push_back(run->millis);
    auto once = echo_once(bench.echo, total);
    if (!once) return unexpected(once.error());
    transfer.push_back(*once);
    auto echoed = echo_many(bench.echo, sizes, bench.documents);
    if (!echoed) return unexpected(echoed.error());
    echoes.push_back(*echoed);
  }
  auto alone = neighbour(bench, false);
  if (!alone) return unexpected(alone.error());
  auto beside = neighbour(bench, true);
  if (!beside) return unexpected(beside.error());
  std::string n = std::to_string(bench.documents);
  const Summary& a = alone->round_trips;
  const Summary& b = beside->round_trips;
  return Lines{
      ratio_row({"doclist of " + n + " documents vs one transfer of its bytes", "ms", median(ours),
                 median(transfer)},
                Bound::at_most, 3),
      ratio_row({"doclist of " + n + " documents vs " + n + " echo round trips", "ms", median(ours),
                 median(echoes)},
                Bound::at_most, 1.5),
      note_line("doclist: median of " + std::to_string(rounds) + " listings against one echo of " +
                std::to_string(total.request) + " bytes answered with " +
                std::to_string(total.answer) + " bytes, and against " + n +
                " echo round trips of " + std::to_string(sizes.request) + " and " +
                std::to_string(sizes.answer) + " bytes"),
      absolute_row({"another session's docinfo p99 while " + n +
                        "-entry listings run, added to "
                        "its p99 alone",
                    "ms", (b.p99 - a.p99) / 1000, a.p99 / 1000},
                   Bound::at_most, 5),
      note_line("neighbour: " + std::to_string(b.count) + " docinfo round trips (p50 " +
                microseconds(b.p50) + ", p99 " + microseconds(b.p99) + ") beside " +
                std::to_string(beside->listings) + " listings back to back, against " +
                std::to_string(a.count) + " alone (p50 " + microseconds(a.p50) + ", p99 " +
                microseconds(a.p99) + "), from the load generator's one connection"),
  };
}

}  // namespace pw::netbench
