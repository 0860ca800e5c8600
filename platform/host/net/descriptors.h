// The process's file descriptors, for an accept loop that must not spin when they run out.
#pragma once

#include <cstddef>

namespace pw::host::net {

// Raises the soft limit on open descriptors to the hard one; returns the limit now.
std::size_t raise_descriptor_limit();

// One descriptor held in reserve. With every other one in use, release() frees it, so that
// waiting connections can be accepted and closed at once instead of staying in the queue;
// reserve() takes it back.
class SpareDescriptor {
 public:
  SpareDescriptor() { reserve(); }
  ~SpareDescriptor() { release(); }
  SpareDescriptor(const SpareDescriptor&) = delete;
  SpareDescriptor& operator=(const SpareDescriptor&) = delete;

  void release();
  void reserve();

 private:
  int fd_ = -1;
};

// Accepts at most `most` connections waiting on the listening socket and closes each at
// once; returns how many there were. Only the one descriptor needed at a time is used.
std::size_t refuse_waiting_connections(int listening_fd, std::size_t most);

}  // namespace pw::host::net
