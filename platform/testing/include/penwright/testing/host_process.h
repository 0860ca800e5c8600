// A real penwright-host for tests and benchmarks: a data directory made by the host's own
// command line ("init", users, catalogue changes through "put"), then "serve" on a free port
// of 127.0.0.1 as a child process, stopped with a signal.
//
// Beside the data directory, in its parent folder: the port file and what serve writes to
// standard output (the console) and standard error (the log).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "penwright/testing/child_process.h"
#include "penwright/testing/temp_dir.h"

namespace pw::testing {

// The penwright-host this build made.
std::filesystem::path built_host_program();

// A server that writes the port it listens on to `port_file` once it accepts connections,
// started and waited for (at most `wait`).
struct Server {
  std::unique_ptr<ChildProcess> process;
  std::uint16_t port = 0;
};
ProcessResult<Server> start_server(std::vector<std::string> argv,
                                   const std::filesystem::path& port_file,
                                   const ChildOptions& options,
                                   std::chrono::seconds wait = std::chrono::seconds(30));

struct ServeOptions {
  std::string timeouts;  // serve's hidden --timeouts list; empty: the host's own
  int descriptors = 0;   // at most this many open descriptors; 0: as many as this process
  // serve's --io-threads; 0: PENWRIGHT_TEST_IO_THREADS when set (so that a suite runs with
  // one and with several), else the host's default.
  int io_threads = 0;
};

class HostProcess {
 public:
  // A new temporary folder (removed with this object) holding the data directory "data".
  explicit HostProcess(std::filesystem::path program = built_host_program());
  // The data directory `data_dir` (its parent folder must exist), left in place.
  HostProcess(std::filesystem::path data_dir, std::filesystem::path program);
  // A host still serving is killed.
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Makes the data directory ("penwright-host init"); the other commands need it.
  ProcessResult<void> init();

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path drive_c() const { return dir_ / "drives" / "C"; }
  std::filesystem::path certificate() const { return dir_ / "tls" / "host.crt"; }

  // "penwright-host ARGS..." to its end.
  ProgramResult run(const std::vector<std::string>& args, const std::string& input = {}) const;
  // "penwright-host VERB DIR ARGS...", where a VERB of two words ("user add") is split.
  ProgramResult cli(const std::string& verb, const std::vector<std::string>& args,
                    const std::string& input = {}) const;
  // A user with a password; an administrator also holds the all-access key of a new data
  // directory's catalogue, SYSOP.
  ProcessResult<void> add_user(const std::string& id, const std::string& password,
                               bool admin = false) const;
  // A put served in-process ("penwright-host put"), answered "OK".
  ProcessResult<void> put(const std::string& as, const std::string& text,
                          const std::string& data) const;
  // Adds lines to host.conf.
  void configure(const std::string& lines) const;
  // A file of drive C (`path` relative to the drive's folder), and its content.
  void write_drive_file(const std::string& path, const std::string& content) const;
  std::string read_drive_file(const std::string& path) const;

  // Starts serving and waits until the host accepts connections.
  ProcessResult<void> serve(const ServeOptions& options = {});
  bool serving() const { return process_ != nullptr; }
  std::uint16_t port() const { return port_; }
  // The serving process's id; -1 when none serves.
  pid_t pid() const { return process_ ? process_->pid() : -1; }
  ChildProcess* process() { return process_.get(); }
  void signal(int sig);
  // Waits at most `timeout` for the host to end (it is killed when it has not); its exit
  // status, -1 when it had to be killed or none served.
  int wait(std::chrono::milliseconds timeout);
  // Sends `sig` and waits as wait() does.
  int stop(int sig, std::chrono::milliseconds timeout);
  std::string console() const;  // serve's standard output
  std::string log() const;      // serve's standard error

 private:
  std::filesystem::path work() const { return dir_.parent_path(); }

  std::filesystem::path program_;
  std::filesystem::path owned_root_;  // removed with this object; empty: none
  std::filesystem::path dir_;
  std::unique_ptr<ChildProcess> process_;
  std::uint16_t port_ = 0;
};

}  // namespace pw::testing
