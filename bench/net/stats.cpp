/*
 * Sorts its own copy of the samples and reads percentiles from it by nearest rank; an empty set
 * gives zeros.
 */
#include "stats.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace pw::netbench {
namespace {

double nearest_rank(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  auto rank = static_cast<std::size_t>(std::ceil(fraction * double(sorted.size())));
  // Ranks count from 1: of 10 samples, p50 is rank 5 (index 4) and p99 is ceil(9.9) = 10, the
  // largest.
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

Summary summarize(std::vector<double> samples) {
  Summary s;
  s.count = samples.size();
  if (samples.empty()) return s;
  std::sort(samples.begin(), samples.end());
  s.p50 = nearest_rank(samples, 0.50);
  s.p99 = nearest_rank(samples, 0.99);
  s.mean = std::accumulate(samples.begin(), samples.end(), 0.0) / double(samples.size());
  return s;
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return nearest_rank(samples, 0.5);
}

}  // namespace pw::netbench
