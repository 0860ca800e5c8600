/*
 * Drives a host program in two ways: single commands run to their end through run_program(), and
 * one long-lived server held in process_. init() has to come first, as the other commands and
 * serve() work on the data directory it makes. serve() hands over to start_server(), which polls a
 * port file until the server has written its port, then keeps the process and the port. The port
 * file and serve's two output files lie beside the data directory, so console() and log() can
 * still be read after the host has ended.
 */
#include "penwright/testing/host_process.h"

#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

namespace pw::testing {
namespace {

namespace fs = std::filesystem;

// What went wrong with a command, for a person reading a test's failure.
ProcessError failed(const std::string& what, const ProgramResult& result) {
  return {what + " exited " + std::to_string(result.status) + ": " + result.err + result.out};
}

// The port, once the file holds a whole line of it (the host writes it atomically, the
// baseline's echo server too; the line's end shows it is whole either way).
std::optional<std::uint16_t> port_in(const fs::path& port_file) {
  std::string text = read_file(port_file);
  // "8080\n" gives 8080, while "80" without its line end may be the start of a longer number and
  // counts as not there yet.
  if (text.empty() || text.back() != '\n') return std::nullopt;
  try {
    int port = std::stoi(text);
    // Text that is no number, or too large for an int, makes std::stoi throw; like a port out of
    // range it ends as "none", and the caller looks again.
    if (port > 0 && port < 65536) return static_cast<std::uint16_t>(port);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

fs::path built_host_program() {
  return PENWRIGHT_HOST_PROGRAM;
}

ProcessResult<Server> start_server(std::vector<std::string> argv, const fs::path& port_file,
                                   const ChildOptions& options, std::chrono::seconds wait) {
  std::error_code ec;
  // A port file left by an earlier server would otherwise be taken for the new one's at the first
  // look.
  fs::remove(port_file, ec);
  auto process = ChildProcess::start(std::move(argv), options);
  if (!process) return unexpected(process.error());
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto port = port_in(port_file)) return Server{std::move(*process), *port};
    // Checked on each round so that a server that dies early is reported at once, not after the
    // whole wait. Every error return destroys `process`, which kills a child still running.
    if (!(*process)->running())
      return unexpected(ProcessError{(*process)->name() + " ended before it accepted connections"});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return unexpected(ProcessError{(*process)->name() + " did not write its port in time"});
}

HostProcess::HostProcess(fs::path program) : program_(std::move(program)) {
  std::string pattern = (fs::temp_directory_path() / "penwright-host-test.XXXXXX").string();
  // mkdtemp writes the real name into `pattern`. If it fails, dir_ stays empty, which init()
  // reports.
  if (::mkdtemp(pattern.data())) {
    owned_root_ = pattern;
    // Only the parent folder exists so far; init() has the host make "data" itself.
    dir_ = owned_root_ / "data";
  }
}

HostProcess::HostProcess(fs::path data_dir, fs::path program)
    : program_(std::move(program)), dir_(std::move(data_dir)) {}

HostProcess::~HostProcess() {
  // The host must be gone before its folder is removed, or it could still write there.
  process_.reset();
  // A data directory given by the caller has no owned root and is left in place.
  if (owned_root_.empty()) return;
  std::error_code ec;
  fs::remove_all(owned_root_, ec);
}

ProcessResult<void> HostProcess::init() {
  if (dir_.empty()) return unexpected(ProcessError{"no temporary folder for the data directory"});
  auto made = run({"init", dir_.string()});
  if (made.status != 0) return unexpected(failed("penwright-host init", made));
  return {};
}

ProgramResult HostProcess::run(const std::vector<std::string>& args,
                               const std::string& input) const {
  std::vector<std::string> argv{program_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, input);
}

ProgramResult HostProcess::cli(const std::string& verb, const std::vector<std::string>& args,
                               const std::string& input) const {
  std::vector<std::string> all;
  std::size_t space = verb.find(' ');
  // Without a blank, `space` is npos and substr takes the whole verb. "user add" becomes "user",
  // "add", then the directory, then the arguments.
  all.push_back(verb.substr(0, space));
  if (space != std::string::npos) all.push_back(verb.substr(space + 1));
  all.push_back(dir_.string());
  all.insert(all.end(), args.begin(), args.end());
  return run(all, input);
}

ProcessResult<void> HostProcess::add_user(const std::string& id, const std::string& password,
                                          bool admin) const {
  std::vector<std::string> args = {id, "--password-stdin"};
  if (admin) args.insert(args.end(), {"--admin", "--key", "SYSOP"});
  // The password goes through standard input as one line, so it does not appear among the
  // program's arguments.
  auto added = cli("user add", args, password + "\n");
  if (added.status != 0) return unexpected(failed("user add " + id, added));
  return {};
}

ProcessResult<void> HostProcess::put(const std::string& as, const std::string& text,
                                     const std::string& data) const {
  auto answered = cli("put", {"--as", as, "--console", "/dev/null", text, data});
  // Both are required: an exit status of 0 with any other answer than "OK" is still a failure.
  if (answered.status != 0 || answered.out != "OK\n")
    return unexpected(failed("put " + text + " " + data, answered));
  return {};
}

void HostProcess::configure(const std::string& lines) const {
  std::ofstream(dir_ / "host.conf", std::ios::app) << lines;
}

void HostProcess::write_drive_file(const std::string& path, const std::string& content) const {
  fs::path file = drive_c() / path;
  fs::create_directories(file.parent_path());
  write_file(file, content);
}

std::string HostProcess::read_drive_file(const std::string& path) const {
  return read_file(drive_c() / path);
}

ProcessResult<void> HostProcess::serve(const ServeOptions& options) {
  fs::path port_file = work() / "port";
  // Port 0 lets the system choose a free port, so several hosts can run side by side; the port
  // file tells which it was.
  std::vector<std::string> argv = {program_.string(), "serve",       dir_.string(),     "--listen",
                                   "127.0.0.1:0",     "--port-file", port_file.string()};
  if (!options.timeouts.empty()) argv.insert(argv.end(), {"--timeouts", options.timeouts});
  std::string io_threads = options.io_threads ? std::to_string(options.io_threads) : "";
  // The option goes before the environment: with io_threads = 2 and the variable at 4, the host
  // gets 2. With neither, the flag is left out.
  if (const char* from_test = std::getenv("PENWRIGHT_TEST_IO_THREADS");
      io_threads.empty() && from_test)
    io_threads = from_test;
  if (!io_threads.empty()) argv.insert(argv.end(), {"--io-threads", io_threads});
  for (const char* output : {"serve.out", "serve.err"}) {
    std::error_code ec;
    // The child's output is appended, so without this the log would mix in lines of an earlier
    // serve().
    fs::remove(work() / output, ec);
  }
  auto server = start_server(argv, port_file,
                             {work() / "serve.out", work() / "serve.err", options.descriptors});
  // The log is added because the reason for a failed start is likely to stand in serve's standard
  // error.
  if (!server)
    return unexpected(
        ProcessError{"the host did not start: " + server.error().message + "\n" + log()});
  process_ = std::move(server->process);
  port_ = server->port;
  return {};
}

void HostProcess::signal(int sig) {
  if (process_) process_->signal(sig);
}

int HostProcess::wait(std::chrono::milliseconds timeout) {
  if (!process_) return -1;
  int status = process_->wait(timeout);
  // Dropping the process makes serving() false, so a later wait() or stop() returns -1 at once.
  process_.reset();  // one still running is killed
  return status;
}

int HostProcess::stop(int sig, std::chrono::milliseconds timeout) {
  if (!process_) return -1;
  int status = process_->stop(sig, timeout);
  process_.reset();
  return status;
}

std::string HostProcess::console() const {
  return read_file(work() / "serve.out");
}

std::string HostProcess::log() const {
  return read_file(work() / "serve.err");
}

}  // namespace pw::testing
