/*
 * Starts a server with posix_spawn, reads its memory and processor time from /proc while it runs,
 * and ends it with signals. All waiting goes through reap, which records the exit once; running,
 * stop and the destructor rely on that record.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace pw::netbench {

BenchResult<std::unique_ptr<ChildProcess>> ChildProcess::start(
    std::vector<std::string> argv, const std::filesystem::path& output) {
  // The pointers lead into argv's own strings, which must stay unchanged until the spawn; the null
  // ends the list.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Has to follow the open, as it makes standard error a copy of the file just placed on standard
  // output.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return unexpected(BenchError{"cannot start " + argv[0]});
  std::string name = std::filesystem::path(argv[0]).filename().string();
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, std::move(name)));
}

ChildProcess::~ChildProcess() {
  if (!exited_) stop(std::chrono::milliseconds(0));
}

// A reaped pid may be given to another process, so after the exit is recorded it is never waited
// for or signalled again. False means still running or a failed wait.
bool ChildProcess::reap(bool block) {
  if (exited_) return true;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (r != pid_) return false;
  exited_ = true;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

bool ChildProcess::running() {
  return !reap(false);
}

BenchResult<std::uint64_t> ChildProcess::status_bytes(const std::string& field) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) != 0) continue;
    std::istringstream fields(line.substr(field.size()));
    std::uint64_t kib = 0;
    // The kernel gives these values in kB: 2048 becomes 2097152 bytes.
    if (fields >> kib) return kib * 1024;
  }
  return unexpected(BenchError{"cannot read " + field + " of " + name_});
}

BenchResult<double> ChildProcess::cpu_seconds() const {
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields are counted after its closing parenthesis.
  auto close = text.rfind(')');
  if (close == std::string::npos)
    return unexpected(BenchError{"cannot read the times of " + name_});
  // Skipping the parenthesis and a space leaves the state, field 3, as the first one read; user
  // and system time are fields 14 and 15.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // Both are in clock ticks: 150 + 50 at 100 ticks per second make 2.0 seconds.
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
  if (reap(false)) return status_;
  ::kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + grace;
  // With a grace of zero, as from the destructor, the loop is skipped and SIGKILL follows at once.
  while (std::chrono::steady_clock::now() < deadline) {
    if (reap(false)) return status_;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  // Blocks until the killed process is collected, so no zombie remains.
  reap(true);
  return -1;
}

}  // namespace pw::netbench
