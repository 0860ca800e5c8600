// The usage count of started programs, with real processes: the started one, one that leaves a
// detached process behind, other processes of the same program file, and a script.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "penwright/desktop/program_start.h"
#include "temp_dir.h"

extern char** environ;

namespace pw::desktop {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

constexpr auto kPatience = std::chrono::seconds(20);

// The test program, copied into the test's folder: a program file of this test alone, so that
// the processes of tests running beside it do not count as the same program.
fs::path own_child(const TempDir& dir) {
  fs::path copy = dir / "child";
  fs::copy_file(DESKTOP_TEST_CHILD, copy);
  return copy;
}

std::string child(const TempDir& dir, const std::string& mode, const fs::path& stop) {
  fs::path program = dir / "child";
  if (!fs::exists(program)) program = own_child(dir);
  return "'" + program.string() + "' " + mode + " '" + stop.string() + "'";
}

// Polls the count as the waiting window does, until it is `wanted`; the last count seen.
int usage_becomes(StartedProgram& program, int wanted) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  int usage = program.GetModuleUsage();
  while (usage != wanted && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    usage = program.GetModuleUsage();
  }
  return usage;
}

// The usage stays at least 1 for a while: the program has not been taken for ended.
bool stays_in_use(StartedProgram& program) {
  for (int i = 0; i < 15; ++i) {
    if (program.GetModuleUsage() < 1) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void stop(const fs::path& file) {
  write_file(file, "");
}

// No child of this process is left waiting to be reaped.
bool no_zombie_children() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) <= 0;
}

// A process that the test starts itself, outside the starter.
pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

TEST(UsageCount, TheStartedProcessCountsUntilItEnds) {
  TempDir dir;
  auto program = make_program_starter()->start(child(dir, "run-until", dir / "stop"), dir / "doc");
  ASSERT_TRUE(program) << program.error().message;
  EXPECT_TRUE(stays_in_use(**program));
  EXPECT_EQ((*program)->GetModuleUsage(), 1);
  stop(dir / "stop");
  EXPECT_EQ(usage_becomes(**program, 0), 0);
  EXPECT_TRUE(no_zombie_children());
}

TEST(UsageCount, AProcessThatDetachesStillCounts) {
  TempDir dir;
  auto program =
      make_program_starter()->start(child(dir, "detach-until", dir / "stop"), dir / "doc");
  ASSERT_TRUE(program) << program.error().message;
  // The started process ends at once; its detached grandchild goes on.
  EXPECT_EQ(usage_becomes(**program, 1), 1);
  EXPECT_TRUE(stays_in_use(**program));
  stop(dir / "stop");
  EXPECT_EQ(usage_becomes(**program, 0), 0);
  EXPECT_TRUE(no_zombie_children()) << "the adopted grandchild was reaped";
}

TEST(UsageCount, OtherProcessesOfTheSameProgramCount) {
  TempDir dir;
  auto starter = make_program_starter();
  auto running = starter->start(child(dir, "run-until", dir / "stop-first"), dir / "doc1");
  ASSERT_TRUE(running);
  // The second start hands its document over at once and ends, as a single-instance program
  // does; the edit waits for the instance that was running.
  auto second = starter->start("'" + (dir / "child").string() + "' change", dir / "doc2");
  ASSERT_TRUE(second);
  EXPECT_TRUE(stays_in_use(**second));
  stop(dir / "stop-first");
  EXPECT_EQ(usage_becomes(**second, 0), 0);
  EXPECT_EQ(usage_becomes(**running, 0), 0);
}

TEST(UsageCount, AScriptIsCountedByItsFileNotItsInterpreter) {
  TempDir dir;
  const fs::path script = dir / "edit.sh";
  write_file(script, "#!/bin/sh\nwhile [ ! -e \"$1\" ]; do sleep 0.02; done\n",
             fs::perms::owner_all);
  // Another shell runs all along; it must not keep the edit waiting.
  const pid_t other_shell = spawn({"/bin/sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.02; done",
                                   (dir / "stop-shell").string()});
  // A copy of the same script, started before the edit, does.
  const pid_t other_copy = spawn({script.string(), (dir / "stop-copy").string()});

  auto program = make_program_starter()->start("'" + script.string() + "'", dir / "stop-script");
  ASSERT_TRUE(program) << program.error().message;
  EXPECT_TRUE(stays_in_use(**program));
  stop(dir / "stop-script");
  EXPECT_TRUE(stays_in_use(**program)) << "the copy started before still runs";
  stop(dir / "stop-copy");
  ::waitpid(other_copy, nullptr, 0);
  EXPECT_EQ(usage_becomes(**program, 0), 0) << "only another shell runs now";

  stop(dir / "stop-shell");
  ::waitpid(other_shell, nullptr, 0);
}

}  // namespace
}  // namespace pw::desktop
