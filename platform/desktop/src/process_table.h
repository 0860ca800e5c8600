// The processes running on this machine, as the usage count needs them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace pw::desktop {

// A process is its id together with its start time, so that an id used again later is not
// mistaken for the process that had it before.
struct ProcessId {
  pid_t pid = 0;
  unsigned long long start = 0;  // clock ticks after the boot
  auto operator<=>(const ProcessId&) const = default;
};

struct ProcessInfo {
  ProcessId id;
  pid_t parent = 0;
  uid_t owner = 0;
  bool ended = false;  // a zombie: it has ended and waits to be reaped
};

// One file, whatever path names it.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

std::vector<ProcessInfo> read_process_table();
std::optional<ProcessInfo> read_process(pid_t pid);
std::optional<FileId> file_id(const std::filesystem::path& path);
// Whether the process runs `program`: its executable, or for a script the script file that
// its interpreter was given.
bool runs_program(pid_t pid, const FileId& program, bool script);

}  // namespace pw::desktop
