/*
 * Builds the one Desktop the client works with, joining disk-backed files, real processes and the
 * event loop behind its members, ready for use.
 */
#include "penwright/desktop/desktop.h"

namespace pw::desktop {

Desktop make_desktop(const std::filesystem::path& windows_directory) {
  Desktop desktop;
  desktop.profile =
      std::make_unique<IniProfileFile>(GetWindowsDirectory(windows_directory) / kProfileFileName);
  desktop.programs = make_program_starter();
  desktop.stamps = std::make_unique<DiskFileStamps>();
  desktop.yield = std::make_unique<EventLoopYielder>();
  return desktop;
}

}  // namespace pw::desktop
