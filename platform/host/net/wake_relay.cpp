#include "net/wake_relay.h"

#include <bit>
#include <stdexcept>

#include "net/batch_queue.h"

namespace pw::host::net {

std::size_t WakeRelay::add(BatchQueue& queue) {
  if (size_ == kMaxQueues) throw std::length_error("too many queues for one wake relay");
  queues_[size_] = &queue;
  return size_++;
}

namespace {
std::uint64_t bit(std::size_t slot) {
  return std::uint64_t{1} << slot;
}
}  // namespace

bool WakeRelay::should_ask(std::size_t slot) const {
  std::uint64_t polling = polling_.load(std::memory_order_relaxed);
  return polling != 0 && (polling & bit(slot)) == 0;
}

// The ask is published before the polling loops are read, and a loop that stops polling
// clears its bit before it looks for asks (all sequentially consistent): either this caller
// sees no loop polling and posts itself, or the stopping loop sees the ask. Both may, and
// exchange() gives each ask to one of them.
void WakeRelay::ask(std::size_t slot) {
  asked_.fetch_or(bit(slot));
  if (polling_.load() == 0) run_asked();
}

void WakeRelay::start_polling(std::size_t slot) {
  polling_.fetch_or(bit(slot));
}

void WakeRelay::poll() {
  if (asked_.load(std::memory_order_relaxed) != 0) run_asked();
}

void WakeRelay::stop_polling(std::size_t slot) {
  polling_.fetch_and(~bit(slot));
  if (asked_.load() != 0) run_asked();
}

void WakeRelay::run_asked() {
  for (std::uint64_t asked = asked_.exchange(0); asked != 0; asked &= asked - 1)
    queues_[static_cast<std::size_t>(std::countr_zero(asked))]->post_run();
}

}  // namespace pw::host::net
