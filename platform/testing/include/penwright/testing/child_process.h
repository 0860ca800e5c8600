// Programs that tests and benchmarks start as processes of their own: one run to its end with
// its output captured, or a child that runs on (a server) with what is read about it while it
// runs. No shell is involved: the words are the program's arguments.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "penwright/base/expected.h"

namespace pw::testing {

struct ProcessError {
  std::string message;
};

template <class T>
using ProcessResult = Expected<T, ProcessError>;

// Exit status as the shell tells it: the program's own, or 128 + the signal that ended it.
// -1 when it did not end (in time, or could not be started).
struct ProgramResult {
  int status = -1;
  std::string out;
  std::string err;
  std::uint64_t peak_rss = 0;  // bytes
};

// Runs argv[0] with `input` on its standard input, to its end.
ProgramResult run_program(const std::vector<std::string>& argv, const std::string& input = {});

// Where a child's standard output and error go (appended; none: /dev/null), and how many
// descriptors it may open (soft and hard limit; 0: as many as this process).
struct ChildOptions {
  std::filesystem::path out;
  std::filesystem::path err;
  int descriptors = 0;
};

class ChildProcess {
 public:
  static ProcessResult<std::unique_ptr<ChildProcess>> start(std::vector<std::string> argv,
                                                            const ChildOptions& options = {});
  // A child still running is killed and reaped.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& name() const { return name_; }
  bool running();
  void signal(int sig);
  // Waits at most `timeout` for it to end; its exit status, -1 when it runs on.
  int wait(std::chrono::milliseconds timeout);
  // Sends `sig` and waits at most `grace`, then kills it; its exit status, -1 when it had to
  // be killed.
  int stop(int sig, std::chrono::milliseconds grace);

  // VmHWM and VmRSS of /proc/PID/status, in bytes.
  ProcessResult<std::uint64_t> peak_rss() const { return status_bytes("VmHWM:"); }
  ProcessResult<std::uint64_t> resident() const { return status_bytes("VmRSS:"); }
  // User and system time so far, in clock ticks and in seconds.
  ProcessResult<long> cpu_ticks() const;
  ProcessResult<double> cpu_seconds() const;
  // The descriptors it has open now.
  std::size_t open_descriptors() const;

 private:
  ChildProcess(pid_t pid, std::string name) : pid_(pid), name_(std::move(name)) {}
  bool reap(bool block);
  ProcessResult<std::uint64_t> status_bytes(const std::string& field) const;

  pid_t pid_;
  std::string name_;
  std::optional<int> status_;  // once it has ended
};

// The processor time process `pid` has used, in clock ticks.
ProcessResult<long> cpu_ticks(pid_t pid);

// A program of the folder this program was started from (the build's bin folder).
std::filesystem::path program_beside_me(const std::string& name);

}  // namespace pw::testing
