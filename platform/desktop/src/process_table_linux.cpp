// The process table of Linux, read from /proc.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "process_table.h"

namespace pw::desktop {
namespace {

namespace fs = std::filesystem;

// The script is the interpreter's first or second argument ("#!/bin/sh -e" gives one of its
// own, "#!/usr/bin/env python3" makes env start the interpreter with the script first).
constexpr std::size_t kScriptArgumentsSearched = 3;

std::optional<std::string> read_small_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  if (n < 0) return std::nullopt;
  return text;
}

bool all_digits(const char* name) {
  if (*name == '\0') return false;
  for (; *name; ++name)
    if (*name < '0' || *name > '9') return false;
  return true;
}

// /proc/PID/stat: "PID (COMM) STATE PPID ..." with the start time as its 22nd field. COMM may
// hold blanks and parentheses, so the fields are counted from its last ")".
std::optional<ProcessInfo> parse_stat(pid_t pid, const std::string& stat, uid_t owner) {
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  const char* p = stat.c_str() + close + 2;
  ProcessInfo info;
  info.id.pid = pid;
  info.owner = owner;
  info.ended = *p == 'Z' || *p == 'X';
  char* end = nullptr;
  for (int field = 3; field <= 22; ++field) {
    while (*p == ' ') ++p;
    if (*p == '\0') return std::nullopt;
    if (field == 4) info.parent = static_cast<pid_t>(std::strtol(p, &end, 10));
    if (field == 22) info.id.start = std::strtoull(p, &end, 10);
    while (*p != ' ' && *p != '\0') ++p;
  }
  return info;
}

std::optional<ProcessInfo> read_entry(int proc_fd, const char* name) {
  struct stat st {};
  if (::fstatat(proc_fd, name, &st, 0) != 0) return std::nullopt;
  auto text = read_small_file("/proc/" + std::string(name) + "/stat");
  if (!text) return std::nullopt;
  return parse_stat(static_cast<pid_t>(std::atol(name)), *text, st.st_uid);
}

}  // namespace

std::vector<ProcessInfo> read_process_table() {
  std::vector<ProcessInfo> table;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return table;
  while (dirent* entry = ::readdir(proc)) {
    if (!all_digits(entry->d_name)) continue;
    if (auto info = read_entry(::dirfd(proc), entry->d_name)) table.push_back(*info);
  }
  ::closedir(proc);
  return table;
}

std::optional<ProcessInfo> read_process(pid_t pid) {
  int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return std::nullopt;
  auto info = read_entry(proc, std::to_string(pid).c_str());
  ::close(proc);
  return info;
}

std::optional<FileId> file_id(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

bool runs_program(pid_t pid, const FileId& program, bool script) {
  const std::string proc = "/proc/" + std::to_string(pid);
  if (!script) return file_id(proc + "/exe") == program;
  auto cmdline = read_small_file(proc + "/cmdline");
  if (!cmdline) return false;
  std::size_t start = cmdline->find('\0');  // after the interpreter's own name
  for (std::size_t n = 0;
       n < kScriptArgumentsSearched && start != std::string::npos && start + 1 < cmdline->size();
       ++n) {
    std::size_t end = cmdline->find('\0', start + 1);
    fs::path arg = cmdline->substr(start + 1, end - start - 1);
    if (file_id(arg.is_absolute() ? arg : fs::path(proc + "/cwd") / arg) == program) return true;
    start = end;
  }
  return false;
}

}  // namespace pw::desktop
