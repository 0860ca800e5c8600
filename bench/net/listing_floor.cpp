// First, before any standard header (see host_client.h).
#include "host_client.h"

#include "listing_floor.h"

#include <asio/post.hpp>
#include <chrono>

#include "catalogue_fill.h"
#include "catalogue_names.h"
#include "penwright/channel/messages.h"
#include "raw_catalogue.h"
#include "report.h"
#include "stats.h"

namespace pw::netbench {
namespace {

using Clock = std::chrono::steady_clock;
using Result = Expected<double, FloorError>;

double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// One listing on the host's loop, as the host's own stream goes on with one: the first
// request, then "sa:" and the last entry's reply tag (as the client gets it) with that tag as
// the request's. Either each step after the first in a turn of the loop of its own, or all of
// them back to back in one turn.
class LoopWalk {
 public:
  LoopWalk(bench::HostClient& client, int documents, bool one_turn)
      : client_(client), left_(documents), one_turn_(one_turn) {}

  Result run() {
    auto& loop = client_.host().loop();
    auto start = Clock::now();
    asio::post(loop, [this] { step(); });
    while (!done_ && loop.run_one() > 0) {
    }
    double took = millis(Clock::now() - start);
    loop.restart();
    if (!error_.empty()) return unexpected(FloorError{error_});
    if (!done_) return unexpected(FloorError{"the listing stopped short"});
    return took;
  }

 private:
  void step() {
    do {
      ready_ = false;
      in_submit_ = true;
      client_.host().submit(client_.session(),
                            {"KORVEX", host::RequestKind::query, tag_, text_, {}, nullptr},
                            [this](const host::Answer& answer) { answered(answer); });
      in_submit_ = false;
    } while (ready_ && one_turn_);
    if (ready_) post_step();
  }

  void answered(const host::Answer& answer) {
    if (answer.kind != host::Answer::Kind::reply || answer.tag.empty()) {
      error_ = "the listing ended with " + std::to_string(left_) + " entries to go";
      done_ = true;
      return;
    }
    if (--left_ == 0) {
      done_ = true;
      return;
    }
    tag_ = answer.tag.substr(0, channel::kMaxTag);
    text_ = "sa:" + tag_;
    // Answered later, by the module's own steps: the next step starts from here.
    if (in_submit_)
      ready_ = true;
    else
      post_step();
  }

  void post_step() {
    asio::post(client_.host().loop(), [this] { step(); });
  }

  bench::HostClient& client_;
  int left_;
  bool one_turn_;
  std::string tag_ = "doclist";
  std::string text_ = std::string("sa:doclist ") + kListingGroup;
  bool in_submit_ = false, ready_ = false, done_ = false;
  std::string error_;
};

// The same walk with the next-key query of a bare prepared statement, in one read
// transaction (as the host keeps its read transaction from turn to turn) or in one each.
Result walk_raw(bench::RawCatalogue& raw, int documents, bool one_transaction) {
  bench::DocumentRecord record{};
  std::string last;
  auto start = Clock::now();
  if (one_transaction)
    if (auto begun = raw.begin_read(); !begun) return unexpected(FloorError{begun.error().message});
  for (int entry = 1; entry <= documents; ++entry) {
    if (!raw.next_document(kListingGroup, last, record))
      return unexpected(FloorError{"the raw walk ended at row " + std::to_string(entry)});
    last.assign(record.document_id);
  }
  if (one_transaction)
    if (auto ended = raw.commit(); !ended) return unexpected(FloorError{ended.error().message});
  return millis(Clock::now() - start);
}

Expected<std::unique_ptr<bench::RawCatalogue>, FloorError> raw_copy(const FloorOptions& o) {
  std::error_code ec;
  std::filesystem::create_directories(o.work_dir, ec);
  std::filesystem::path path = o.work_dir / "listing-floor.db";
  std::filesystem::remove(path, ec);
  auto raw = bench::RawCatalogue::create(path);
  if (!raw) return unexpected(FloorError{raw.error().message});
  auto fail = [](const bench::BenchError& e) { return unexpected(FloorError{e.message}); };
  if (auto begun = (*raw)->begin(); !begun) return fail(begun.error());
  for (int number = 1; number <= o.documents; ++number)
    if (auto added = (*raw)->add(listing_document(number)); !added) return fail(added.error());
  if (auto done = (*raw)->commit(); !done) return fail(done.error());
  return std::move(*raw);
}

struct Samples {
  std::vector<double> turns, one_turn, raw, raw_each;
};

// One round of the four, interleaved so that the machine's load falls on all alike.
Expected<void, FloorError> round(bench::HostClient& host, bench::RawCatalogue& raw, int documents,
                                 Samples& samples) {
  for (auto [one_turn, into] : {std::pair{false, &samples.turns}, {true, &samples.one_turn}}) {
    auto took = LoopWalk(host, documents, one_turn).run();
    if (!took) return unexpected(took.error());
    into->push_back(*took);
  }
  for (auto [one, into] : {std::pair{true, &samples.raw}, {false, &samples.raw_each}}) {
    auto took = walk_raw(raw, documents, one);
    if (!took) return unexpected(took.error());
    into->push_back(*took);
  }
  return {};
}

}  // namespace

Expected<std::vector<std::string>, FloorError> measure_listing_floor(const FloorOptions& o) {
  auto host = bench::HostClient::open(o.data_dir, kUser);
  if (!host) return unexpected(FloorError{host.error().message});
  auto raw = raw_copy(o);
  if (!raw) return unexpected(raw.error());
  Samples samples;
  // The first round warms the pages and the caches.
  if (auto warm = round(**host, **raw, o.documents, samples); !warm)
    return unexpected(warm.error());
  samples = {};
  const int rounds = o.brief ? 3 : 11;
  for (int i = 0; i < rounds; ++i)
    if (auto done = round(**host, **raw, o.documents, samples); !done)
      return unexpected(done.error());
  std::string n = std::to_string(o.documents);
  std::string raw_walk = "a raw SQLite next-key walk of the same rows in one read transaction";
  return std::vector<std::string>{
      context_row({"doclist's " + n +
                       " steps in process, a turn of the loop each (the floor "
                       "of the streamed listing) vs " +
                       raw_walk,
                   "ms", median(samples.turns), median(samples.raw)}),
      context_row({"the same steps back to back in one turn vs " + raw_walk, "ms",
                   median(samples.one_turn), median(samples.raw)}),
      context_row({"the raw walk with a read transaction per row vs " + raw_walk, "ms",
                   median(samples.raw_each), median(samples.raw)}),
      note_line("listing floor: median of " + std::to_string(rounds) +
                " interleaved rounds, the host and module in one process on its loop, with no "
                "network and no other thread; each step made as the client library makes it"),
  };
}

}  // namespace pw::netbench
