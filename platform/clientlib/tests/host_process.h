// A real penwright-host for end-to-end tests: a fresh data directory made by the host's own
// command line, then "serve" on a free port of 127.0.0.1 as a child process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pw::clientlib::testing {

class HostProcess {
 public:
  // Makes the data directory (penwright-host init).
  explicit HostProcess(std::filesystem::path dir);
  // Stops a host that still runs (SIGKILL) and waits for it.
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Runs the host's command line to its end; its exit status.
  int run(const std::vector<std::string>& args, const std::string& input = "");
  void add_user(const std::string& id, const std::string& password, bool sysop = false);
  // A put of the catalogue module, done in-process by "penwright-host put" (before start()).
  void put(const std::string& as, const std::string& text, const std::string& data);
  // Writes a file of drive C (path relative to the drive's folder).
  void write_drive_file(const std::string& path, const std::string& content);
  std::string read_drive_file(const std::string& path) const;

  // Starts "serve" and waits until it accepts; `timeouts` as serve's --timeouts takes them.
  void start(const std::string& timeouts = "");
  void signal(int sig);
  // Waits for the serving process; its exit status (128 + signal when killed).
  int wait();

  std::uint16_t port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path certificate() const { return dir_ / "tls" / "host.crt"; }
  std::string output() const;  // what serve wrote to standard output and error

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace pw::clientlib::testing
