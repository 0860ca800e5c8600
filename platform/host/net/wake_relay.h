// Wake-ups of sleeping loops, done by a loop that is polling. Waking a loop that sleeps in its
// reactor costs the thread that wakes it some 10 to 15 us on a virtual machine (the reactor's
// interrupt, and the processor it signals). The module thread answers every I/O thread, and
// the I/O threads sleep between its answers when it is the busy one: it spent a tenth of its
// time so. An I/O loop polling after its work has time to spare, so the wake-up is left to it.
//
// A queue whose loop sleeps while another loop polls hands the wake-up over with ask(); a loop
// that polls does what was asked at each turn of its polling and once more as it stops, so
// nothing asked is left behind. A loop that polls itself needs no wake-up (a post to it costs
// no more than the post), and with no loop polling the queue posts as before.
//
// All members may be called from any thread; the slots are filled before the loops start.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace pw::host::net {

class BatchQueue;

class WakeRelay {
 public:
  static constexpr std::size_t kMaxQueues = 64;

  // Before any loop runs. Returns the queue's slot; at most kMaxQueues queues.
  std::size_t add(BatchQueue& queue);

  // Whether the wake-up of the loop in `slot` is best left to another loop: one polls and
  // this one does not. A hint, since loops start and stop polling meanwhile: ask() is right
  // whatever they do.
  bool should_ask(std::size_t slot) const;
  // The queue in `slot` has work for its loop: its run is posted by a polling loop, or here
  // when none polls any longer.
  void ask(std::size_t slot);

  // A loop's polling, from its own thread (the one whose queue is in `slot`): start, each
  // turn, stop.
  void start_polling(std::size_t slot);
  void poll();
  void stop_polling(std::size_t slot);

 private:
  void run_asked();

  std::array<BatchQueue*, kMaxQueues> queues_{};
  std::size_t size_ = 0;
  std::atomic<std::uint64_t> asked_{0};    // a bit for each slot whose run waits to be posted
  std::atomic<std::uint64_t> polling_{0};  // a bit for each slot whose loop polls now
};

}  // namespace pw::host::net
