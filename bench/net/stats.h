// Summaries of timed samples.
#pragma once

#include <cstddef>
#include <vector>

namespace pw::netbench {

struct Summary {
  std::size_t count = 0;
  double p50 = 0;
  double p99 = 0;
  double mean = 0;
};

// Nearest-rank percentiles, so that p99 is a sample that happened.
Summary summarize(std::vector<double> samples);
double median(std::vector<double> samples);

}  // namespace pw::netbench
