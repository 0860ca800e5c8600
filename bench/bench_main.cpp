#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace pw::bench {

int run_benchmarks(int argc, char** argv, RegisterBenchmarks register_benchmarks) {
  RunOptions options;
  // --brief is ours; everything else goes to Google Benchmark, which rejects what it does not
  // know.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--brief") == 0)
      options.brief = true;
    else
      rest.push_back(argv[i]);
  }
  int rest_count = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  benchmark::Initialize(&rest_count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 2;
  register_benchmarks(options);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace pw::bench
