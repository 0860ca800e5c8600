// The host's peak resident memory with the full catalogue loaded, as separate processes of
// the host's own command line: following a group's document listing, and following the
// group listing. Beside them the same program doing next to nothing (listing its users).
// Times are reported too but mean little: each run includes the process's start.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "catalogue.h"
#include "catalogue_records.h"

extern char** environ;

namespace pw::bench {
namespace {

struct ChildRun {
  long peak_rss_kib = 0;
  int exit_status = -1;
};

// Runs the host program with `args`, its output thrown away, and reads its own peak RSS from
// wait4 (RUSAGE_CHILDREN would be the largest of all children so far).
Expected<ChildRun, BenchError> run_host_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = PW_BENCH_HOST_PROGRAM;
  argv.push_back(program.data());
  std::vector<std::string> words = args;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return unexpected(BenchError{"cannot start " + program});
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid)
    return unexpected(BenchError{"cannot wait for " + program});
  return ChildRun{usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

void measure(benchmark::State& state, const RunOptions& options,
             std::vector<std::string> (*arguments)(const Catalogue&)) {
  auto catalogue = cached_catalogue(document_catalogue(options));
  if (!catalogue) return state.SkipWithError(catalogue.error().message.c_str());
  ChildRun run;
  for (auto _ : state) {
    auto done = run_host_program(arguments(*catalogue));
    if (!done) return state.SkipWithError(done.error().message.c_str());
    run = *done;
  }
  if (run.exit_status != 0) state.SkipWithError("the host program failed");
  state.counters["peak_rss"] =
      benchmark::Counter(static_cast<double>(run.peak_rss_kib) * 1024.0,
                         benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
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
