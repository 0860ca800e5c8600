// Which connections that have not logged in the host keeps. One address may have a few such
// at a time: beyond them a new one is refused at once. All of them together may be more, but
// not without bound: beyond that bound the oldest is closed to make room, so that strangers
// who hold connections open from many addresses cannot lock everyone else out (they would
// have to open connections faster than others log in).
//
// Safe on any thread: connections arrive on the accepting thread and log in on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "penwright/base/mutex.h"

namespace pw::host::net {

class Admission {
 public:
  Admission(std::size_t per_address, std::size_t total)
      : per_address_(per_address), total_(total) {}

  struct Decision {
    bool admitted = false;
    std::optional<std::uint64_t> close;  // the oldest, to close now (it is no longer counted)
  };
  // A new connection `id` (ids grow with each one) from `address`.
  Decision arrive(std::uint64_t id, const std::string& address);
  // The connection logged in, or closed: it is no longer counted.
  void leave(std::uint64_t id);

  std::size_t waiting() {
    MutexLock lock(mutex_);
    return connections_.size();
  }
  std::size_t total() const { return total_; }

 private:
  void leave_locked(std::uint64_t id) PW_REQUIRES(mutex_);

  const std::size_t per_address_;
  const std::size_t total_;
  Mutex mutex_;
  std::map<std::uint64_t, std::string> connections_ PW_GUARDED_BY(mutex_);  // oldest first
  std::map<std::string, std::size_t> per_address_count_ PW_GUARDED_BY(mutex_);
};

}  // namespace pw::host::net
