/*
 * Keeps two maps in step under one lock: the connections by id, and how many each address has.
 */
#include "net/admission.h"

namespace pw::host::net {

Admission::Decision Admission::arrive(std::uint64_t id, const std::string& address) {
  MutexLock lock(mutex_);
  auto it = per_address_count_.find(address);
  // Tested before the total, so an arrival refused here costs no other connection its place.
  if (it != per_address_count_.end() && it->second >= per_address_) return {};
  Decision decision{true, std::nullopt};
  if (connections_.size() >= total_ && !connections_.empty()) {
    decision.close = connections_.begin()->first;
    leave_locked(*decision.close);
  }
  connections_.emplace(id, address);
  ++per_address_count_[address];
  return decision;
}

void Admission::leave(std::uint64_t id) {
  MutexLock lock(mutex_);
  leave_locked(id);
}

// An id already closed by arrive() finds nothing here, so its address is not counted down twice.
void Admission::leave_locked(std::uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  auto count = per_address_count_.find(it->second);
  if (count != per_address_count_.end() && --count->second == 0) per_address_count_.erase(count);
  connections_.erase(it);
}

}  // namespace pw::host::net
