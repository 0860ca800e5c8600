#include "net/spinning_run.h"

namespace pw::host::net {

void run_spinning(asio::io_context& loop, std::chrono::nanoseconds spin) {
  using Clock = std::chrono::steady_clock;
  // run_one() sleeps until a handler runs, and returns 0 once the loop is stopped or out of
  // work; poll() runs what is ready without sleeping.
  while (loop.run_one() > 0) {
    auto until = Clock::now() + spin;
    while (!loop.stopped() && Clock::now() < until) {
      if (loop.poll() > 0) until = Clock::now() + spin;
    }
  }
}

}  // namespace pw::host::net
