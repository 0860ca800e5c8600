// Ours and the baseline timed as pairs: blocks of one and blocks of the other, alternating
// (which goes first alternates too), so that both meet the same machine; a shared machine's
// noise (other programs' fsyncs, a busy core) then falls on both alike. Each side's figure is
// the median of its blocks' mean times, reported as counters for bench/run:
// ours_us, baseline_us, and their spreads ours_cv and baseline_cv (coefficients of variation
// of the blocks).
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "bench_main.h"
#include "penwright/base/expected.h"

namespace pw::bench {

struct TimedPair {
  std::function<bool()> ours;  // one operation; false when it failed
  std::function<bool()> baseline;
  std::string label;  // what the figure is measured on
};

using PairSetup = std::function<Expected<TimedPair, BenchError>()>;

// `block`: operations per block, enough that a block outlasts the clock's resolution and keeps
// each side's caches warm for a while.
void add_paired(const std::string& name, const RunOptions& options, int block, PairSetup setup);

}  // namespace pw::bench
