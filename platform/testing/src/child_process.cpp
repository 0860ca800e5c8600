/*
 * Starts programs with their standard streams on given descriptors, and turns their end into an
 * exit status. run_program() keeps a fixed order: write the input, close it, read both outputs to
 * their ends, and only then wait. A ChildProcess sends its output to files or /dev/null instead,
 * and learns of its end through reap(), which stores the status in status_. Once that is set, the
 * pid is neither signalled nor waited for again, since the kernel may have given it to another
 * process. The memory, time and descriptor figures are read from /proc by pid.
 */
#include "penwright/testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace pw::testing {
namespace {

namespace fs = std::filesystem;

// The pointers lead into the strings of `args`, which must stay alive and unchanged until the
// program is started; exec needs the null at the end.
std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Forks and runs `args` with standard input, output and error on the given descriptors and
// at most `descriptors` open; only async-signal-safe calls between the fork and the exec.
pid_t spawn_limited(std::vector<char*>& argv, int in, int out, int err, int descriptors) {
  pid_t pid = ::fork();
  // Returns in the parent, with the child's pid or with -1 when the fork failed; only the child
  // goes on.
  if (pid != 0) return pid;
  rlimit limit{rlim_t(descriptors), rlim_t(descriptors)};
  // dup2 leaves close-on-exec off on the copies, so they survive the exec while the originals
  // close. A failure from here on reaches the parent as exit status 127, not as a failed start.
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
      ::setrlimit(RLIMIT_NOFILE, &limit) != 0)
    ::_exit(127);
  ::execve(argv[0], argv.data(), environ);
  ::_exit(127);
}

// argv[0] must be a path, as neither way of starting searches PATH.
pid_t spawn(std::vector<std::string> args, int in, int out, int err, int descriptors = 0) {
  auto argv = argv_of(args);
  if (descriptors > 0) return spawn_limited(argv, in, out, err, descriptors);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  pid_t pid = -1;
  // posix_spawn returns its error instead of setting errno, and may leave `pid` undefined then,
  // hence the reset to -1.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// For example, exit code 3 gives 3, and an end by SIGKILL (9) gives 137.
int exit_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Appended to, or /dev/null.
int open_output(const fs::path& path) {
  if (path.empty()) return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // With O_APPEND each write goes to the file's end, so output and error may share one path
  // without overwriting each other.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// Reads both pipes to their ends, whichever has something.
void read_both(int out, int err, std::string& out_text, std::string& err_text) {
  // Both are watched at once: reading one to its end first could leave the child blocked on the
  // other, full pipe.
  pollfd fds[] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* texts[] = {&out_text, &err_text};
  int open_pipes = 2;
  char buffer[4096];
  while (open_pipes > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips negative descriptors, so this retires the pipe; closing it stays with the
        // caller.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

ProgramResult run_program(const std::vector<std::string>& argv, const std::string& input) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) return {};
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return {};
  }
  pid_t pid = spawn(argv, in[0], out[1], err[1]);
  // The parent must drop its copies of the child's ends: while it held out[1] or err[1],
  // read_both() would never see an end.
  for (int fd : {in[0], out[1], err[1]}) ::close(fd);
  ProgramResult result;
  // Inputs are small: they fit the pipe, so writing first cannot block on the output.
  if (pid > 0 && !input.empty() && ::write(in[1], input.data(), input.size()) < 0)
    result.err = "cannot write the program's input\n";
  ::close(in[1]);
  // Reading comes before waiting, as a child with more output than a pipe holds cannot exit until
  // someone reads it. After a failed start no writer is left, so this returns at once.
  read_both(out[0], err[0], result.out, result.err);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  rusage usage{};
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    result.status = exit_status(status);
    // Linux reports ru_maxrss in KiB: 2048 becomes 2097152 bytes.
    result.peak_rss = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  }
  return result;
}

ProcessResult<std::unique_ptr<ChildProcess>> ChildProcess::start(std::vector<std::string> argv,
                                                                 const ChildOptions& options) {
  if (argv.empty()) return unexpected(ProcessError{"no program to start"});
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out = open_output(options.out);
  int err = open_output(options.err);
  pid_t pid = -1;
  if (in >= 0 && out >= 0 && err >= 0) pid = spawn(argv, in, out, err, options.descriptors);
  for (int fd : {in, out, err})
    if (fd >= 0) ::close(fd);
  if (pid <= 0) return unexpected(ProcessError{"cannot start " + argv[0]});
  std::string name = fs::path(argv[0]).filename().string();
  // The constructor is private, so std::make_unique cannot be used.
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, std::move(name)));
}

ChildProcess::~ChildProcess() {
  if (reap(false)) return;
  ::kill(pid_, SIGKILL);
  // Blocks until the killed child is gone, so that no zombie is left.
  reap(true);
}

bool ChildProcess::reap(bool block) {
  if (status_) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  // With WNOHANG, waitpid returns 0 while the child still runs, which counts as not reaped.
  if (r != pid_) return false;
  status_ = exit_status(status);
  return true;
}

bool ChildProcess::running() {
  return !reap(false);
}

void ChildProcess::signal(int sig) {
  if (!status_) ::kill(pid_, sig);
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The child is looked at before the clock, so even a timeout of zero notices one that has
  // already ended.
  while (!reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return *status_;
}

int ChildProcess::stop(int sig, std::chrono::milliseconds grace) {
  if (reap(false)) return *status_;
  ::kill(pid_, sig);
  // A child that dies of `sig` within the grace counts as stopped, with 143 for SIGTERM; -1 means
  // it still runs.
  if (int status = wait(grace); status != -1) return status;
  ::kill(pid_, SIGKILL);
  reap(true);
  return -1;
}

ProcessResult<std::uint64_t> ChildProcess::status_bytes(const std::string& field) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind with position 0 matches only at the line's start. "VmHWM: 2048 kB" then yields
    // 2097152.
    if (line.rfind(field, 0) != 0) continue;
    std::istringstream fields(line.substr(field.size()));
    std::uint64_t kib = 0;
    if (fields >> kib) return kib * 1024;
  }
  return unexpected(ProcessError{"cannot read " + field + " of " + name_});
}

ProcessResult<long> ChildProcess::cpu_ticks() const {
  // The qualification is needed because the member of the same name hides the free function.
  auto ticks = testing::cpu_ticks(pid_);
  if (!ticks) return unexpected(ProcessError{"cannot read the times of " + name_});
  return ticks;
}

ProcessResult<double> ChildProcess::cpu_seconds() const {
  auto ticks = cpu_ticks();
  if (!ticks) return unexpected(ticks.error());
  // At 100 ticks a second, 250 ticks are 2.5 seconds.
  return double(*ticks) / double(::sysconf(_SC_CLK_TCK));
}

std::size_t ChildProcess::open_descriptors() const {
  std::error_code ec;
  std::size_t count = 0;
  // The error_code forms do not throw when the process vanishes midway; the count then stops where
  // it was, or is 0 if the folder could not be opened.
  for (fs::directory_iterator it("/proc/" + std::to_string(pid_) + "/fd", ec), end;
       !ec && it != end; it.increment(ec))
    ++count;
  return count;
}

ProcessResult<long> cpu_ticks(pid_t pid) {
  std::string text = read_text("/proc/" + std::to_string(pid) + "/stat");
  // The command name may hold blanks; the fields are counted after its closing parenthesis.
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size())
    return unexpected(ProcessError{"cannot read /proc/" + std::to_string(pid) + "/stat"});
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long ticks = 0;
  // Pid and name are fields 1 and 2, so the text after the parenthesis begins with field 3, the
  // state. Fields 14 and 15 are user and system time.
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stol(field);
  return ticks;
}

fs::path program_beside_me(const std::string& name) {
  std::error_code ec;
  // The link gives the program's real place whatever the working directory is; if it cannot be
  // read, the result is just `name`.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return self.parent_path() / name;
}

}  // namespace pw::testing
