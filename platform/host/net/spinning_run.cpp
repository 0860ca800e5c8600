#include "net/spinning_run.h"

#include <thread>

#include "net/batch_queue.h"
#include "net/wake_relay.h"

namespace pw::host::net {

namespace {

using Clock = std::chrono::steady_clock;

// With a relay, one handler a turn, so that a wake-up asked waits for no more than one.
//
// A turn that found nothing gives the processor up to any thread that waits for it. With
// every core taken (the host's loops, and clients on the same machine) the module thread,
// which all sessions wait for, would otherwise wait for a core held by a loop that polls
// for nothing: the scheduler does not take it from a poller at once. With a core to itself
// the yield returns at once and the loop polls on.
void poll_for(asio::io_context& loop, std::chrono::nanoseconds spin, WakeRelay* relay,
              std::size_t slot) {
  if (relay) relay->start_polling(slot);
  auto until = Clock::now() + spin;
  while (!loop.stopped() && Clock::now() < until) {
    if (relay) relay->poll();
    if ((relay ? loop.poll_one() : loop.poll()) > 0)
      until = Clock::now() + spin;
    else
      std::this_thread::yield();
  }
  if (relay) relay->stop_polling(slot);
}

}  // namespace

// run_one() sleeps until a handler runs, and returns 0 once the loop is stopped or out of
// work; poll() runs what is ready without sleeping.
void run_spinning(asio::io_context& loop, std::chrono::nanoseconds spin) {
  while (loop.run_one() > 0) poll_for(loop, spin, nullptr, 0);
}

void run_spinning(BatchQueue& queue, std::chrono::nanoseconds spin) {
  while (queue.loop().run_one() > 0)
    poll_for(queue.loop(), spin, queue.relay(), queue.relay_slot());
}

}  // namespace pw::host::net
