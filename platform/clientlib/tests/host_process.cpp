/*
 * Runs the host's program as child processes for the tests. One-shot commands go through run(),
 * which waits for the exit status, so what they do is complete before the next step; start()
 * leaves "serve" running and keeps its process id in pid_ until it is reaped. The constructor runs
 * "init" first, as the other commands work on that data directory. Output goes to files beside the
 * directory, for failure messages to quote.
 */
#include "host_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace pw::clientlib::testing {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty; start() relies on this while the port file is not
// there yet.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// fork and exec with standard input from a pipe and the output into `out`.
pid_t spawn(const std::vector<std::string>& args, const std::string& input, const fs::path& out,
            int& stdin_fd) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[0], 0);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    // Appending keeps the output of earlier commands, and both streams share the one open file.
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    std::vector<char*> argv;
    std::string binary = PENWRIGHT_HOST_BINARY;
    argv.push_back(binary.data());
    // argv only points into these strings, so the copy is complete before the first pointer is
    // taken and lives until execv.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[0]);
  if (!input.empty()) (void)!::write(pipe_fds[1], input.data(), input.size());
  // The caller owns the write end and must close it, which gives the child its end of input.
  stdin_fd = pipe_fds[1];
  return pid;
}

int exit_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // As shells report it: a child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

HostProcess::HostProcess(fs::path dir) : dir_(std::move(dir)) {
  // EXPECT, because an ASSERT returns from its function and cannot be used in a constructor.
  EXPECT_EQ(run({"init", dir_.string()}), 0) << slurp(dir_.parent_path() / "host-cli.out");
}

HostProcess::~HostProcess() {
  // wait() sets pid_ to -1, so a process already reaped is not signalled again under an id that
  // may be reused.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

int HostProcess::run(const std::vector<std::string>& args, const std::string& input) {
  int stdin_fd = -1;
  pid_t pid = spawn(args, input, dir_.parent_path() / "host-cli.out", stdin_fd);
  ::close(stdin_fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return exit_status(status);
}

void HostProcess::add_user(const std::string& id, const std::string& password, bool sysop) {
  std::vector<std::string> args = {"user", "add", dir_.string(), id, "--password-stdin"};
  if (sysop) args.insert(args.end(), {"--admin", "--key", "SYSOP"});
  ASSERT_EQ(run(args, password + "\n"), 0) << "user add " << id;
}

void HostProcess::put(const std::string& as, const std::string& text, const std::string& data) {
  ASSERT_EQ(run({"put", dir_.string(), "--as", as, text, data}), 0) << text << " " << data;
}

void HostProcess::write_drive_file(const std::string& path, const std::string& content) {
  // `path` must be relative: one with a leading slash would replace everything before it.
  fs::path file = dir_ / "drives" / "C" / path;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

std::string HostProcess::read_drive_file(const std::string& path) const {
  return slurp(dir_ / "drives" / "C" / path);
}

void HostProcess::start(const std::string& timeouts) {
  fs::path port_file = dir_.parent_path() / "port";
  // A port file left from an earlier start would be read as this one's.
  fs::remove(port_file);
  int stdin_fd = -1;
  // Port 0 lets the system pick a free port, which serve then reports in the port file.
  std::vector<std::string> args = {"serve",       dir_.string(), "--listen",
                                   "127.0.0.1:0", "--port-file", port_file.string()};
  if (!timeouts.empty()) args.insert(args.end(), {"--timeouts", timeouts});
  pid_ = spawn(args, "", dir_.parent_path() / "serve.out", stdin_fd);
  ::close(stdin_fd);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = slurp(port_file);
    // The line feed shows the number is complete; half-written, 54321 could be read as 543.
    if (!text.empty() && text.back() == '\n') {
      port_ = static_cast<std::uint16_t>(std::stoi(text));
      return;
    }
    int status = 0;
    // A serve that has already exited ends the polling early. It is reaped here, so pid_ is
    // cleared. After a plain timeout pid_ stays set, and the destructor kills the process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "penwright-host serve did not start: " << output();
}

void HostProcess::signal(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

int HostProcess::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return exit_status(status);
}

std::string HostProcess::output() const {
  return slurp(dir_.parent_path() / "serve.out");
}

}  // namespace pw::clientlib::testing
