// The host's peak resident memory with the full catalogue loaded, as separate processes of
// the host's own command line: following a group's document listing, and following the
// group listing. Beside them the same program doing next to nothing (listing its users).
// Times are reported too but mean little: each run includes the process's start.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "catalogue.h"
#include "catalogue_records.h"
#include "penwright/testing/host_process.h"

namespace pw::bench {
namespace {

// Runs the host program with `args`; its own peak RSS is read from wait4 (RUSAGE_CHILDREN
// would be the largest of all children so far).
pw::testing::ProgramResult run_host_program(const std::vector<std::string>& args) {
  std::vector<std::string> argv{pw::testing::built_host_program().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return pw::testing::run_program(argv);
}

void measure(benchmark::State& state, const RunOptions& options,
             std::vector<std::string> (*arguments)(const Catalogue&)) {
  auto catalogue = cached_catalogue(document_catalogue(options));
  if (!catalogue) return state.SkipWithError(catalogue.error().message.c_str());
  pw::testing::ProgramResult run;
  for (auto _ : state) run = run_host_program(arguments(*catalogue));
  if (run.status != 0) return state.SkipWithError(("the host program failed: " + run.err).c_str());
  state.counters["peak_rss"] =
      benchmark::Counter(static_cast<double>(run.peak_rss), benchmark::Counter::kDefaults,
                         benchmark::Counter::kIs1024);
  state.SetLabel(std::to_string(catalogue->shape.documents()) + " documents in " +
                 std::to_string(catalogue->shape.groups) + " groups");
}

std::vector<std::string> follow_document_listing(const Catalogue& c) {
  std::string middle_group = group_id(c.shape.groups / 2);
  return {"request", c.data_dir.string(), "--as",
          kReader,   "--follow",          "sa:doclist " + middle_group};
}

std::vector<std::string> follow_group_listing(const Catalogue& c) {
  return {"request", c.data_dir.string(), "--as", kReader, "--follow", "sa:grplst"};
}

std::vector<std::string> list_users(const Catalogue& c) {
  return {"user", "list", c.data_dir.string()};
}

void add_measure(const char* name, const RunOptions& options,
                 std::vector<std::string> (*arguments)(const Catalogue&)) {
  auto* b = benchmark::RegisterBenchmark(
      name, [options, arguments](benchmark::State& state) { measure(state, options, arguments); });
  b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
  if (options.repetitions() > 1) b->Repetitions(options.repetitions())->ReportAggregatesOnly(true);
}

void register_memory(const RunOptions& options) {
  add_measure("peak_rss/doclist_follow", options, follow_document_listing);
  add_measure("peak_rss/grplst_follow", options, follow_group_listing);
  add_measure("peak_rss/user_list", options, list_users);
}

}  // namespace
}  // namespace pw::bench

int main(int argc, char** argv) {
  return pw::bench::run_benchmarks(argc, argv, pw::bench::register_memory);
}
