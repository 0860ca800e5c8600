// One "sa:docinfo" through sreadpkv, timed from the call to its answer, beside a raw TLS echo
// of the same request and answer sizes. The two alternate in rounds so that a slow stretch
// of the machine falls on both, and each figure is the median of the rounds' ratios: on a
// shared machine the echo itself moves by several times from one stretch to the next, and a
// ratio taken within a round compares the two under the same load. The same requests sent as bare
// channel frames from one thread (no library) are noted beside: what is left between them and the
// echo is the host's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "catalogue_names.h"
#include "library_benches.h"
#include "load_generator.h"
#include "report.h"
#include "stats.h"
#include "wire_sizes.h"

namespace pw::netbench {
namespace {

using Clock = std::chrono::steady_clock;

struct Plan {
  int rounds;
  int per_round;
  int warm_up;
};

Plan plan(bool brief) {
  return brief ? Plan{2, 1000, 200} : Plan{5, 4000, 1000};
}

// Spread over the whole group, in an order that is the same on every run.
std::vector<std::string> request_texts(int documents, std::size_t count) {
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> pick(1, documents);
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < count; ++i)
    texts.push_back(std::string("sa:docinfo ") + kListingGroup + " " + document_id(pick(random)));
  return texts;
}

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

BenchResult<void> time_library(clientlib::ClientLibrary& library,
                               const std::vector<std::string>& texts, std::size_t from, int count,
                               std::vector<double>* samples) {
  for (int i = 0; i < count; ++i) {
    const std::string& text = texts[(from + i) % texts.size()];
    auto start = Clock::now();
    std::string reply = library.sreadpkv(text);
    auto end = Clock::now();
    if (reply.empty())
      return unexpected(BenchError{"\"" + text + "\" was not answered: " + library.last_error()});
    if (samples) samples->push_back(micros(end - start));
  }
  return {};
}

BenchResult<void> time_echo(EchoClient& echo, WireSizes sizes, int count,
                            std::vector<double>* samples) {
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    if (auto done = echo.round_trip(sizes.request, sizes.answer); !done) return done;
    auto end = Clock::now();
    if (samples) samples->push_back(micros(end - start));
  }
  return {};
}

// One connection of the load generator, one request at a time.
BenchResult<Summary> one_connection(const LibraryBench& bench, std::uint16_t port,
                                    ExchangeFactory exchanges) {
  LoadOptions load;
  load.port = port;
  load.connections = 1;
  load.threads = 1;
  load.nodelay = bench.nodelay;
  load.exchanges = std::move(exchanges);
  load.warm_up = std::chrono::milliseconds(bench.brief ? 200 : 500);
  load.window = std::chrono::milliseconds(bench.brief ? 500 : 2000);
  auto result = run_load(load, {});
  if (!result) return unexpected(result.error());
  return summarize(std::move(result->latencies_us));
}

std::string microseconds(double us) {
  return std::to_string(int(us + 0.5)) + " us";
}

struct Round {
  Summary ours, baseline;
};

// The row of the round whose ratio is the median (the higher of the middle two when the
// number of rounds is even), so that both figures shown come from one round; the other
// rounds' ratios are noted.
std::string median_round_row(const char* name, std::vector<Round> rounds, double Summary::*figure,
                             std::string* ratios) {
  auto ratio = [figure](const Round& r) { return r.ours.*figure / r.baseline.*figure; };
  for (const Round& r : rounds) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%.2f", ratios->empty() ? "" : ", ", ratio(r));
    *ratios += text;
  }
  std::sort(rounds.begin(), rounds.end(),
            [&](const Round& a, const Round& b) { return ratio(a) < ratio(b); });
  const Round& middle = rounds[rounds.size() / 2];
  return ratio_row({name, "us", middle.ours.*figure, middle.baseline.*figure}, Bound::at_most, 1.5);
}

}  // namespace

BenchResult<Lines> bench_round_trip(LibraryBench& bench) {
  const Plan p = plan(bench.brief);
  auto texts = request_texts(bench.documents, 4096);
  std::string reply = bench.library.sreadpkv(texts[0]);
  if (reply.empty()) return unexpected(BenchError{"\"" + texts[0] + "\" was not answered"});
  WireSizes sizes = query_sizes(texts[0], "docinfo", "docinfo", reply);

  if (auto warm = time_library(bench.library, texts, 0, p.warm_up, nullptr); !warm)
    return unexpected(warm.error());
  if (auto warm = time_echo(bench.echo, sizes, p.warm_up, nullptr); !warm)
    return unexpected(warm.error());
  std::vector<double> ours, baseline;
  std::vector<Round> rounds;
  for (int round = 0; round < p.rounds; ++round) {
    std::vector<double> ours_now, baseline_now;
    auto timed = time_library(bench.library, texts, std::size_t(round) * p.per_round, p.per_round,
                              &ours_now);
    if (!timed) return unexpected(timed.error());
    if (auto echoed = time_echo(bench.echo, sizes, p.per_round, &baseline_now); !echoed)
      return unexpected(echoed.error());
    ours.insert(ours.end(), ours_now.begin(), ours_now.end());
    baseline.insert(baseline.end(), baseline_now.begin(), baseline_now.end());
    rounds.push_back({summarize(std::move(ours_now)), summarize(std::move(baseline_now))});
  }
  Summary o = summarize(ours), b = summarize(baseline);
  std::string p50_ratios, p99_ratios;
  std::string p50_row = median_round_row("docinfo round trip p50 (median of the rounds' ratios)",
                                         rounds, &Summary::p50, &p50_ratios);
  std::string p99_row = median_round_row("docinfo round trip p99 (median of the rounds' ratios)",
                                         rounds, &Summary::p99, &p99_ratios);
  auto bare =
      one_connection(bench, bench.host_port,
                     channel_exchanges({bench.token.user, bench.token.token, bench.documents}));
  if (!bare) return unexpected(bare.error());
  auto bare_echo =
      one_connection(bench, bench.echo_port, echo_exchanges(sizes.request, sizes.answer));
  if (!bare_echo) return unexpected(bare_echo.error());
  return Lines{
      p50_row,
      p99_row,
      note_line("docinfo: " + std::to_string(o.count) + " round trips each in " +
                std::to_string(rounds.size()) + " rounds; the rounds' ratios p50 " + p50_ratios +
                ", p99 " + p99_ratios + "; all rounds together p50 " + microseconds(o.p50) +
                " against " + microseconds(b.p50) + ", p99 " + microseconds(o.p99) + " against " +
                microseconds(b.p99) + "; frames of " + std::to_string(sizes.request) + " and " +
                std::to_string(sizes.answer) + " bytes; mean " + microseconds(o.mean) +
                " against " + microseconds(b.mean)),
      note_line("docinfo without the library (channel frames, the load generator's one "
                "connection): p50 " +
                microseconds(bare->p50) + ", p99 " + microseconds(bare->p99) +
                "; the echo from the same client: p50 " + microseconds(bare_echo->p50) + ", p99 " +
                microseconds(bare_echo->p99)),
  };
}

}  // namespace pw::netbench
