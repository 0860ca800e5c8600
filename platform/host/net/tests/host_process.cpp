/*
 * Runs the host program as a child process for the end-to-end tests and reads back what it leaves
 * behind. One path runs a command to its end through pipes, and setting up a data directory,
 * adding users and sending requests go through it. The other starts the server in the background
 * with its output in files, and a positive pid_ marks it as running until it has been reaped. The
 * data directory is created first, start must come before anything that reads the process or its
 * port, and the destructor kills a host still running before it deletes the folder.
 */
#include "host_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace pw::host::net::testing {
namespace {

namespace fs = std::filesystem;

// The pointers borrow the strings of args, so args must outlive the result and stay unchanged. The
// closing null is how exec finds the end of the list.
std::vector<char*> argv_of(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Forks and runs `args` with standard input, output and error on the given descriptors and
// at most `descriptors` open; only async-signal-safe calls between the fork and the exec.
pid_t spawn_limited(const std::vector<std::string>& args, int in, int out, int err,
                    int descriptors) {
  // Built before the fork, because allocating memory in the child is not async-signal-safe.
  auto argv = argv_of(args);
  pid_t pid = ::fork();
  // The parent returns here, also with -1 when the fork failed; only the child goes on.
  if (pid != 0) return pid;
  rlimit limit{rlim_t(descriptors), rlim_t(descriptors)};
  // The copies made by dup2 do not carry the close-on-exec flag, so these three survive the exec
  // while descriptors opened with O_CLOEXEC do not.
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
      ::setrlimit(RLIMIT_NOFILE, &limit) != 0)
    ::_exit(127);
  ::execve(argv[0], argv.data(), environ);
  ::_exit(127);
}

// Spawns `args` with its standard input, output and error on the given descriptors.
pid_t spawn(const std::vector<std::string>& args, int in, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  pid_t pid = -1;
  auto argv = argv_of(args);
  // posix_spawn returns an error number and may leave pid unspecified, so a failure is turned into
  // -1, which callers test for.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A process ended by a signal has no exit code and gives -1.
int exit_status(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProgramResult run_program(const std::vector<std::string>& args, const std::string& input) {
  int in[2], out[2];
  // Without O_CLOEXEC the child would inherit the write end of its own input pipe and never see
  // the end of its input.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t pid = spawn(args, in[0], out[1], null);
  ::close(in[0]);
  ::close(out[1]);
  ::close(null);
  // Inputs are small: they fit the pipe, so writing first cannot block on the output.
  if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) ADD_FAILURE();
  ::close(in[1]);
  ProgramResult result;
  char buffer[4096];
  // Reads until every write end is closed, and does so before waitpid: a child with more output
  // than the pipe holds would otherwise block and never exit.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid) result.status = exit_status(status);
  return result;
}

HostProcess::HostProcess() {
  // mkdtemp replaces the X's in place with a unique suffix, so it needs a writable string. The
  // data directory is a subfolder, which keeps the port file and the captured output out of it.
  std::string pattern = (fs::temp_directory_path() / "host-server-test.XXXXXX").string();
  root_ = mkdtemp(pattern.data());
  dir_ = root_ / "data";
  auto made = run_program({PENWRIGHT_HOST_BIN, "init", dir_.string()});
  EXPECT_EQ(made.status, 0) << "init failed";
}

HostProcess::~HostProcess() {
  if (pid_ > 0) stop(SIGKILL);
  std::error_code ec;
  fs::remove_all(root_, ec);
}

// The data directory goes between the verb and the other arguments. A verb of two words is split
// at its first space: "user add" with {"alice"} runs as user, add, the directory, alice.
ProgramResult HostProcess::cli(const std::string& verb, const std::vector<std::string>& args,
                               const std::string& input) const {
  std::vector<std::string> all = {PENWRIGHT_HOST_BIN};
  std::size_t space = verb.find(' ');
  all.push_back(verb.substr(0, space));
  if (space != std::string::npos) all.push_back(verb.substr(space + 1));
  all.push_back(dir_.string());
  all.insert(all.end(), args.begin(), args.end());
  return run_program(all, input);
}

// The password goes through standard input, ended by a newline, and not on the command line.
void HostProcess::add_user(const std::string& id, const std::string& password, bool admin) {
  std::vector<std::string> args = {id, "--password-stdin"};
  if (admin) args.insert(args.end(), {"--admin", "--key", "SYSOP"});
  EXPECT_EQ(cli("user add", args, password + "\n").status, 0) << "user add " << id;
}

void HostProcess::put(const std::string& as, const std::string& text,
                      const std::string& data) const {
  auto result = cli("put", {"--as", as, "--console", "/dev/null", text, data});
  EXPECT_EQ(result.out, "OK\n") << text << " " << data;
}

void HostProcess::configure(const std::string& lines) {
  // Appends, so lines from earlier calls stay; the temporary stream is closed, and the text
  // written, at the end of the statement.
  std::ofstream(dir_ / "host.conf", std::ios::app) << lines;
}

std::size_t HostProcess::open_descriptors() const {
  std::error_code ec;
  std::size_t count = 0;
  // A process that has gone makes the iterator report an error in ec, and the count is then 0.
  for (fs::directory_iterator it("/proc/" + std::to_string(pid_) + "/fd", ec), end;
       !ec && it != end; it.increment(ec))
    ++count;
  return count;
}

long HostProcess::cpu_ticks() const {
  std::string text = read_file("/proc/" + std::to_string(pid_) + "/stat");
  // The program name in parentheses may itself hold spaces or brackets, so splitting starts after
  // the last ')'. The first field read is then number 3, the state; 14 and 15 are user and system
  // time.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stol(field);
  return ticks;
}

void HostProcess::start(const std::string& timeouts, int descriptors) {
  fs::path port_file = root_ / "port";
  // Port 0 lets the system pick a free port, which the host reports through the port file.
  std::vector<std::string> args = {PENWRIGHT_HOST_BIN, "serve",       dir_.string(),     "--listen",
                                   "127.0.0.1:0",      "--port-file", port_file.string()};
  if (!timeouts.empty()) args.insert(args.end(), {"--timeouts", timeouts});
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out = ::open((root_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = ::open((root_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_ = descriptors > 0 ? spawn_limited(args, null, out, err, descriptors)
                         : spawn(args, null, out, err);
  ::close(null);
  ::close(out);
  ::close(err);
  ASSERT_GT(pid_, 0) << "cannot start the host";
  // Polls for the port file up to 1000 times, 10 ms apart, so for about ten seconds.
  for (int i = 0; i < 1000 && !fs::exists(port_file); ++i) {
    int status = 0;
    // A host that exits early is reaped here and pid_ cleared, so that the destructor does not
    // signal a process number that may belong to another process by then.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      FAIL() << "the host ended at start: " << log();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(port_file)) << "the host wrote no port file: " << log();
  port_ = static_cast<std::uint16_t>(std::stoi(read_file(port_file)));
}

int HostProcess::stop(int signal, std::chrono::seconds wait) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  return this->wait(wait);
}

int HostProcess::wait(std::chrono::seconds wait) {
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + wait;
  int status = 0;
  pid_t done = 0;
  // With WNOHANG, waitpid gives 0 while the child runs, so the loop ends on its exit, on an error
  // or at the deadline.
  while ((done = waitpid(pid_, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done != pid_) {
    ::kill(pid_, SIGKILL);
    // After SIGKILL this wait can block, and it reaps the child so that no zombie stays.
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
  }
  pid_ = -1;
  return exit_status(status);
}

std::string HostProcess::console() const {
  return read_file(root_ / "stdout");
}

std::string HostProcess::log() const {
  return read_file(root_ / "stderr");
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare the names with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace pw::host::net::testing
