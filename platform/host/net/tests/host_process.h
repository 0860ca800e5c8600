// A real "penwright-host serve" for tests: a fresh data directory made by the host's own
// command line (init, users, groups and documents), the host started on a free port and
// stopped with a signal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pw::host::net::testing {

struct ProgramResult {
  int status = -1;  // the exit status; -1 when it did not exit normally
  std::string out;
};

// Runs a program with `input` on its standard input; its standard error is dropped.
ProgramResult run_program(const std::vector<std::string>& args, const std::string& input = {});

class HostProcess {
 public:
  HostProcess();  // a fresh data directory, not yet served
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path drive_c() const { return dir_ / "drives" / "C"; }

  // The host's command line on this data directory: "penwright-host VERB DIR ARGS...".
  ProgramResult cli(const std::string& verb, const std::vector<std::string>& args,
                    const std::string& input = {}) const;
  void add_user(const std::string& id, const std::string& password, bool admin = false);
  void put(const std::string& as, const std::string& text, const std::string& data) const;

  // Starts serving on a free port; `timeouts` is the hidden --timeouts list. With
  // `descriptors`, the host may open no more than that many (soft and hard limit).
  void start(const std::string& timeouts = {}, int descriptors = 0);
  // Adds lines to host.conf (before start()).
  void configure(const std::string& lines);
  // The descriptors the host has open now.
  std::size_t open_descriptors() const;
  // The processor time the host has used, in clock ticks.
  long cpu_ticks() const;
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  // Sends `signal` and waits; the exit status, -1 when the host did not exit normally in time.
  int stop(int signal, std::chrono::seconds wait = std::chrono::seconds(20));
  // Waits for the host to exit (after a signal sent meanwhile).
  int wait(std::chrono::seconds wait = std::chrono::seconds(20));
  std::string console() const;  // standard output
  std::string log() const;      // standard error

 private:
  std::filesystem::path root_, dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);
// The names in a folder.
std::vector<std::string> names_in(const std::filesystem::path& folder);

}  // namespace pw::host::net::testing
