/*
 * Times two operations in alternating blocks within one Google Benchmark run and reports the
 * median block time and the spread of both as counters. Each iteration runs one block of each side
 * and then swaps which goes first, so that neither always profits from what the other left in the
 * caches. Setup runs before the timed loop, and its failure, or that of a single operation, marks
 * the run as an error.
 */
#include "paired_timing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace pw::bench {
namespace {

struct Side {
  std::vector<double> block_us;  // mean time of one operation, per block
  std::size_t failures = 0;
};

void time_block(const std::function<bool()>& operation, int block, Side& side) {
  auto start = std::chrono::steady_clock::now();
  // A failed operation adds 1 and the block goes on, so its time is still counted; run_pairs
  // rejects the run afterwards.
  for (int i = 0; i < block; ++i) side.failures += !operation();
  std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  side.block_us.push_back(spent.count() / block);
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double coefficient_of_variation(const std::vector<double>& values) {
  if (values.size() < 2) return 0;
  double mean = 0;
  for (double v : values) mean += v;
  mean /= values.size();
  double squares = 0;
  for (double v : values) squares += (v - mean) * (v - mean);
  // Sample standard deviation over the mean: blocks of 9 and 11 us give sqrt(2 / 1) / 10, about
  // 0.14.
  return mean > 0 ? std::sqrt(squares / (values.size() - 1)) / mean : 0;
}

void run_pairs(benchmark::State& state, int block, const PairSetup& setup) {
  auto pair = setup();
  if (!pair) {
    state.SkipWithError(pair.error().message.c_str());
    return;
  }
  Side ours, baseline;
  bool ours_first = true;
  for (auto _ : state) {
    if (ours_first) time_block(pair->ours, block, ours);
    time_block(pair->baseline, block, baseline);
    if (!ours_first) time_block(pair->ours, block, ours);
    ours_first = !ours_first;
  }
  state.counters["ours_us"] = median(ours.block_us);
  state.counters["baseline_us"] = median(baseline.block_us);
  state.counters["ours_cv"] = coefficient_of_variation(ours.block_us);
  state.counters["baseline_cv"] = coefficient_of_variation(baseline.block_us);
  // Operations of one side, not both: 50 iterations with blocks of 20 give 1000.
  state.counters["operations"] = static_cast<double>(ours.block_us.size()) * block;
  state.SetLabel(pair->label);
  // Failed operations would time something else than the figure means.
  if (ours.failures > 0 || baseline.failures > 0)
    state.SkipWithError(ours.failures > 0 ? "some of our operations failed"
                                          : "some of the baseline's operations failed");
}

}  // namespace

void add_paired(const std::string& name, const RunOptions& options, int block, PairSetup setup) {
  // The lambda runs after this function has returned, so it holds copies of the block size and the
  // setup.
  benchmark::RegisterBenchmark(
      name.c_str(), [block, setup](benchmark::State& state) { run_pairs(state, block, setup); })
      ->UseRealTime()
      ->MinTime(options.min_time())
      ->Unit(benchmark::kMillisecond);
}

}  // namespace pw::bench
