// Read transactions shared by the lookups of one turn of the host's loop, and kept from one
// turn to the next while nothing has been committed to their file.
//
// The lookups of the work that is ready in one turn of the loop (every request that arrived
// together) share one read transaction per file. At the end of the turn the transaction is
// kept for the next turns, which go on with it only while no connection, in this process or
// another, has committed to the file since it began (RecordFile::begin_snapshot() checks,
// without a system call): a change made by another process is seen by the next request that
// arrives after it, and a run of requests on one connection pays for the transaction's file
// locks once. A write ends the file's shared transaction early; its later lookups then each
// have their own until the next turn. Kept transactions are let go kKeptTime after the last
// turn that used them, so that an idle host holds back no checkpoint of the WAL.
//
// The loop and the list of files are fixed at construction; the rest is the module thread's.
#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <deque>

struct pwh_records;

namespace pw::host {

class SharedReads {
 public:
  SharedReads(asio::io_context& loop, std::deque<pwh_records>& files)
      : loop_(loop), files_(files), timer_(loop) {}

  // A lookup in `records`: it joins this turn's read transaction of its file.
  void share(pwh_records& records);
  // A module call made from outside the loop (a program serving one request at a time):
  // nothing would end the shared reads before the caller's next change elsewhere, so they end
  // with the call.
  void end_off_loop();
  // Ends every shared and kept transaction, and arms no timer again.
  void stop();

 private:
  static constexpr std::chrono::milliseconds kKeptTime{50};

  void end_turn();
  void keep();
  void wait_to_release_kept();
  // Ends the transactions of the files whose lookups do not share this turn's (kept_only),
  // or all.
  void release(bool kept_only);

  asio::io_context& loop_;
  std::deque<pwh_records>& files_;
  bool end_posted_ = false;
  asio::steady_timer timer_;
  std::chrono::steady_clock::time_point kept_until_{};
  bool timer_armed_ = false;
  bool stopped_ = false;
};

}  // namespace pw::host
