// Runs a thread's loop like io_context::run(), but once handlers have run it keeps polling
// the loop for a short, fixed time before it sleeps again. Work handed over by another thread
// within that time (a request for the module thread, the answer for an I/O thread) runs at
// once instead of waking a sleeping thread, which on a virtual machine costs tens of
// microseconds a crossing. A loop with nothing to do sleeps as before: it polls only right
// after work, so an idle host does not spin.
#pragma once

#include <asio/io_context.hpp>
#include <chrono>

namespace pw::host::net {

// How long a loop polls after its last work before it sleeps: long enough to catch the next
// request of a client that sends again as soon as it is answered (a round trip of some 50 us
// on loopback). A session that sends now and then costs up to this much polling after each
// request on two threads, its I/O thread and the module thread.
constexpr std::chrono::microseconds kSpinAfterWork{100};

class BatchQueue;

// Returns when the loop is stopped or runs out of work, as run() does. A loop given its
// queue's relay does the wake-ups asked of the relay while it polls.
void run_spinning(asio::io_context& loop, std::chrono::nanoseconds spin = kSpinAfterWork);
void run_spinning(BatchQueue& queue, std::chrono::nanoseconds spin);

}  // namespace pw::host::net
