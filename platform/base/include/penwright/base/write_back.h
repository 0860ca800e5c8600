// A file received over the network is flushed before it replaces its target. Asking the disk
// to start writing every few MiB while the bytes arrive leaves that flush little to wait for.
#pragma once

#include <cstdint>

namespace pw {

class WriteBack {
 public:
  // Large enough that each request to the disk is worth its syscall, small enough that the
  // final flush waits for little.
  static constexpr std::uint64_t kStep = 8u << 20;

  // After `received` bytes of `fd` were written: starts the writing of those not yet asked
  // for once they make a step. Only starts it; the flush waits for all. false (errno set)
  // when the disk refused.
  bool after(int fd, std::uint64_t received);

 private:
  std::uint64_t asked_ = 0;  // the bytes the disk was asked to start writing
};

}  // namespace pw
