// The usage count of started programs, kept by the operating system's own means.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <set>

#include "penwright/desktop/program_start.h"
#include "process_table.h"

namespace pw::desktop {

// Makes this process the subreaper of its descendants, once: a process whose parent ends is
// given to it rather than to init, so a program that detaches is still found.
void become_subreaper();

// The children this process has now, taken just before a start.
std::set<ProcessId> own_children();

// The started process `pid`, running `program_file` (a binary, or a script for its
// interpreter), from now on counted with its descendants and the program file's other
// processes. `older_children` are the children this process had before the start.
std::unique_ptr<StartedProgram> track_started(pid_t pid, const std::filesystem::path& program_file,
                                              std::set<ProcessId> older_children);

}  // namespace pw::desktop
