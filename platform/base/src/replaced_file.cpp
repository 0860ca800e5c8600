#include "penwright/base/replaced_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace pw {

int hold_replaced_file(const std::filesystem::path& target) {
  return ::open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

void release_replaced_file(int fd) {
  if (fd < 0) return;
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (const std::system_error&) {
    ::close(fd);
  }
}

void keep_replaced_file(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace pw
