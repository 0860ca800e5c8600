// A server the benchmarks start as a process of its own, with what is read about it while it
// runs: its peak resident memory and the processor time it used.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_error.h"

namespace pw::netbench {

class ChildProcess {
 public:
  // Starts argv[0] with its standard output and error appended to `output`.
  static BenchResult<std::unique_ptr<ChildProcess>> start(std::vector<std::string> argv,
                                                          const std::filesystem::path& output);
  // A process still running is killed.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& name() const { return name_; }
  bool running();
  // VmHWM of /proc/PID/status, in bytes.
  BenchResult<std::uint64_t> peak_rss() const { return status_bytes("VmHWM:"); }
  // VmRSS, in bytes.
  BenchResult<std::uint64_t> resident() const { return status_bytes("VmRSS:"); }
  // User and system time so far, in seconds.
  BenchResult<double> cpu_seconds() const;
  // SIGTERM, then SIGKILL after `grace`; the exit status, or -1 when it had to be killed or
  // died of a signal.
  int stop(std::chrono::milliseconds grace);

 private:
  ChildProcess(pid_t pid, std::string name) : pid_(pid), name_(std::move(name)) {}
  bool reap(bool block);
  BenchResult<std::uint64_t> status_bytes(const std::string& field) const;

  pid_t pid_;
  std::string name_;
  bool exited_ = false;
  int status_ = -1;
};

}  // namespace pw::netbench
