#include "net/spinning_run.h"

#include "net/batch_queue.h"
#include "net/wake_relay.h"

namespace pw::host::net {

namespace {

using Clock = std::chrono::steady_clock;

void poll_for(asio::io_context& loop, std::chrono::nanoseconds spin) {
  auto until = Clock::now() + spin;
  while (!loop.stopped() && Clock::now() < until) {
    if (loop.poll() > 0) until = Clock::now() + spin;
  }
}

// One handler a turn, so that a wake-up asked waits for no more than one.
void poll_relaying(asio::io_context& loop, std::chrono::nanoseconds spin, WakeRelay& relay,
                   std::size_t slot) {
  relay.start_polling(slot);
  auto until = Clock::now() + spin;
  while (!loop.stopped() && Clock::now() < until) {
    relay.poll();
    if (loop.poll_one() > 0) until = Clock::now() + spin;
  }
  relay.stop_polling(slot);
}

}  // namespace

// run_one() sleeps until a handler runs, and returns 0 once the loop is stopped or out of
// work; poll() runs what is ready without sleeping.
void run_spinning(asio::io_context& loop, std::chrono::nanoseconds spin) {
  while (loop.run_one() > 0) poll_for(loop, spin);
}

void run_spinning(BatchQueue& queue, std::chrono::nanoseconds spin) {
  WakeRelay* relay = queue.relay();
  if (!relay) return run_spinning(queue.loop(), spin);
  while (queue.loop().run_one() > 0) poll_relaying(queue.loop(), spin, *relay, queue.relay_slot());
}

}  // namespace pw::host::net
