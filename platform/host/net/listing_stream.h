// One session's streamed listings: the host goes on with each listing itself, as the client
// library would step by step, and sends each entry while the client's window has room.
//
// Each step is one query to the module: the first request, then "sa:" and the last entry's
// reply tag, with that tag as the request's tag; one step at a time per listing, in order.
// Steps the module answers at once follow each other within one turn of the module thread's
// loop, for at most kTurnTime or kTurnEntries entries; then the listing posts its next turn
// behind the work already queued there, so that it takes its turns among other sessions'
// work instead of holding the thread (a turn on the loop costs more than a step). A step
// answered later, and a grant, also post the next turn. A listing ends on a
// rejection, an entry without a reply tag, its most entries, an answer that is not a reply,
// a cancel from the client, or the session's end; after a cancel or the end no step is
// issued, and the answer of one already issued is dropped.
//
// Entries leave in bursts of a few, as one send: each send wakes the connection's thread, which
// would otherwise cost more than the entry itself. A burst goes out as soon as it is full, the
// listing pauses for its window or ends.
//
// All of it is the module thread's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/host.h"
#include "penwright/channel/messages.h"

namespace pw::host::net {

class ListingStreams {
 public:
  struct Hooks {
    // Serves one step; `on_answer` is called at most once, on the module thread.
    std::function<void(Request request, AnswerHandler on_answer)> submit;
    // Runs `job` on the module thread after the work already queued there.
    std::function<void(std::function<void()> job)> post;
    // A frame for the client.
    std::function<void(std::string frame)> send;
    // The clock that bounds a turn; the steady clock when empty.
    std::function<std::chrono::steady_clock::time_point()> now;
  };

  explicit ListingStreams(Hooks hooks) : hooks_(std::move(hooks)) {}
  ~ListingStreams() { clear(); }
  ListingStreams(const ListingStreams&) = delete;
  ListingStreams& operator=(const ListingStreams&) = delete;

  // Starts a listing and makes its first step now. The caller has checked the bound and that
  // the id is free.
  void start(const channel::ListingStart& start);
  // More entries may be sent; a grant for a listing that has ended is ignored.
  void grant(const channel::ListingGrant& grant);
  // Stops a listing at once, without an end frame; false when the id names none running.
  bool cancel(std::uint32_t id);
  // Every listing stops (the session ends).
  void clear() { running_.clear(); }

  bool has(std::uint32_t id) const { return running_.count(id) > 0; }
  std::size_t running() const { return running_.size(); }

 private:
  struct Stream {
    std::uint32_t id = 0;
    std::string app;
    std::string tag;   // of the next step
    std::string text;  // of the next step
    std::uint32_t most = 0;
    std::uint32_t sent = 0;
    std::uint32_t window = 0;  // entries that may still be sent before a grant
    bool stepping = false;     // a step is issued or a turn posted, and not yet answered
    bool answer_due = false;   // a step is issued and not yet answered
    bool in_step = false;      // the module is answering a step now
    std::string burst;         // entries not yet sent
    int burst_entries = 0;
  };
  static constexpr int kBurstEntries = 16;
  // One turn of a listing on the module thread lasts at most this long, or this many steps.
  static constexpr std::chrono::microseconds kTurnTime{200};
  static constexpr int kTurnEntries = 64;

  // Steps for one turn of the module thread's loop.
  void run(const std::shared_ptr<Stream>& stream);
  void step(const std::shared_ptr<Stream>& stream);
  void go_on(const std::shared_ptr<Stream>& stream);
  // The listing `stream` is still running (not cancelled, ended or replaced by another
  // listing of the same id).
  bool current(const std::shared_ptr<Stream>& stream) const;
  std::chrono::steady_clock::time_point now() const;
  void answered(const std::shared_ptr<Stream>& stream, const Answer& answer);
  void end(Stream& stream, std::string frame);
  void flush(Stream& stream);

  Hooks hooks_;
  std::map<std::uint32_t, std::shared_ptr<Stream>> running_;
  // Handed to the steps' callbacks, which find the streams gone once this is.
  std::shared_ptr<ListingStreams*> self_ = std::make_shared<ListingStreams*>(this);
};

}  // namespace pw::host::net
