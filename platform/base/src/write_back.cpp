/*
 * Starts the disk writing in steps while a file grows, remembering how far the earlier requests
 * reached.
 */
#include "penwright/base/write_back.h"

#include <fcntl.h>

namespace pw {

bool WriteBack::after(int fd, std::uint64_t received) {
  // `received` is a running total that must not fall below asked_, or the unsigned difference
  // wraps. With steps of 8 MiB, a call at 5 MiB asks nothing and one at 9 MiB asks for all 9.
  if (received - asked_ < kStep) return true;
  auto from = static_cast<off_t>(asked_);
  auto length = static_cast<off_t>(received - asked_);
  if (::sync_file_range(fd, from, length, SYNC_FILE_RANGE_WRITE) != 0) return false;
  asked_ = received;
  return true;
}

}  // namespace pw
