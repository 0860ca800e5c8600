// The shared entry point of the benchmark programs: Google Benchmark's own flags, plus
// --brief, which the programs read to pick a smaller catalogue and shorter runs (for CI).
#pragma once

#include <string>

namespace pw::bench {

struct BenchError {
  std::string message;
};

struct RunOptions {
  bool brief = false;
  // The least time each paired timing runs for, in seconds.
  double min_time() const { return brief ? 0.2 : 4.0; }
  // How often each memory figure is measured; its median is reported.
  int repetitions() const { return brief ? 1 : 3; }
};

using RegisterBenchmarks = void (*)(const RunOptions& options);

// Parses the flags, registers the program's benchmarks and runs them.
int run_benchmarks(int argc, char** argv, RegisterBenchmarks register_benchmarks);

}  // namespace pw::bench
