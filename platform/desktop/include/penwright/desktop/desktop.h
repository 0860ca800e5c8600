// The desktop services the client uses, each behind its own interface so that a test can
// put a fake in: the profile file, starting programs, file stamps and the yield.
#pragma once

#include <filesystem>
#include <memory>

#include "penwright/desktop/file_stamp.h"
#include "penwright/desktop/profile_file.h"
#include "penwright/desktop/program_start.h"
#include "penwright/desktop/yield.h"

namespace pw::desktop {

struct Desktop {
  std::unique_ptr<ProfileFile> profile;
  std::unique_ptr<ProgramStarter> programs;
  std::unique_ptr<FileStamps> stamps;
  std::unique_ptr<Yielder> yield;
};

// The real services: win.ini in the Windows directory (`windows_directory` when given).
Desktop make_desktop(const std::filesystem::path& windows_directory = {});

}  // namespace pw::desktop
