// One connection's conversation with the host, without sockets: the bytes the host sent go in
// (feed), the frames to send come out (next_output), and time passes through tick. Requests
// end in their hooks (calls a thread waits for) or in events queued for the callback sinks
// (asynchronous reads and listings). Whatever the host sends, the only files written are the
// local targets of fetches, each through a temporary file beside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "call_result.h"
#include "download.h"
#include "event_queue.h"
#include "listing.h"
#include "penwright/channel/frames.h"
#include "penwright/channel/messages.h"
#include "upload.h"

namespace pw::clientlib {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

struct ProtocolOptions {
  // A request without an answer or transfer progress for this long breaks the connection.
  std::chrono::milliseconds timeout{60000};
  // The host closes a session that sends nothing for 120 s.
  std::chrono::milliseconds ping_interval{30000};
  // The entries of a listing that may be on their way or queued and not yet taken by the
  // program: a program that takes them slowly slows the host's listing down. The most the
  // channel allows: a grant goes out only once half a window has been taken, so a smaller one
  // leaves the host idle for a round trip each time, and a window program that paints between
  // its turns takes many entries a turn.
  std::uint16_t listing_window = channel::kMaxListingWindow;
};

// A request as the library sends it.
struct Outgoing {
  channel::RequestMessage::Kind kind = channel::RequestMessage::Kind::query;
  std::string app;
  std::string text;
  std::string tag;
  std::string data;
};

struct LoginOutcome {
  bool answered = false;        // the host answered the login (ok or not)
  channel::LoginResult result;  // when answered
  std::string error;            // when not
};

class ClientProtocol {
 public:
  enum class State { idle, logging_in, ready, closed };

  ClientProtocol(EventQueue& events, ProtocolOptions options);
  ~ClientProtocol();
  ClientProtocol(const ClientProtocol&) = delete;
  ClientProtocol& operator=(const ClientProtocol&) = delete;

  // Sends hello and login; `done` gets the host's answer.
  void start(const channel::Hello& hello, const channel::Login& login,
             std::function<void(LoginOutcome)> done, TimePoint now);
  void feed(const void* data, std::size_t size, TimePoint now);
  void tick(TimePoint now);
  // The connection broke: every request fails as a rejection would, and the sinks get
  // "Session shutdown" when the session had logged in, with `reason` as its packet text and
  // what the host said, when it ended the session itself, as its packet name.
  void lose(const std::string& reason, const std::string& host_said = {});
  // The library closes the connection: requests fail, no events.
  void close(const std::string& reason);
  // The frames to send next (several small ones, or one upload chunk at a time).
  std::optional<std::string> next_output(TimePoint now);

  // Told of every change of state before anything that follows from it (the login's answer,
  // the events of a broken connection), so another thread never sees a stale state.
  void set_state_observer(std::function<void(State)> observer) { observer_ = std::move(observer); }
  State state() const { return state_; }
  bool ready() const { return state_ == State::ready; }
  bool closed() const { return state_ == State::closed; }
  const std::string& close_reason() const { return close_reason_; }
  std::size_t pending() const { return pending_.size(); }

  // A query or put whose answer `hooks.done` gets.
  void call(Serial serial, Outgoing request, CallHooks hooks, TimePoint now);
  // A query whose file answer is written to `local`; done answers the local path.
  void fetch(Serial serial, Outgoing request, std::filesystem::path local, CallHooks hooks,
             TimePoint now);
  // A put whose file, `upload`, is sent once the host asks for it.
  void store(Serial serial, Outgoing request, std::unique_ptr<FileUpload> upload, CallHooks hooks,
             TimePoint now);
  // One "Dynapak received" for `callback`.
  void read(Serial serial, Outgoing request, CallbackHandle callback, TimePoint now);
  // "Dynapak received" per entry, then "No more dynapaks" named `end_tag`.
  void list(Serial serial, Outgoing request, std::string end_tag, int most, CallbackHandle callback,
            TimePoint now);
  // A call ends at once as failed; a transfer in progress is cancelled on the wire.
  void cancel(Serial serial);
  // The program's answer to a transfer's last progress report, for hooks that asked for
  // confirm_end: a store's end goes to the host, a fetch's file replaces its target.
  void confirm_end(Serial serial, TimePoint now);
  // A read or listing ends without further events.
  void abandon(Serial serial);
  // The program has taken `count` events of a listing: the host may send as many more.
  void taken(Serial serial, std::size_t count, TimePoint now);
  void forget_token();

 private:
  enum class Mode { call, fetch, store, read, list };
  struct Pending {
    Mode mode = Mode::call;
    Serial serial = 0;
    Outgoing request;
    CallHooks hooks;
    CallbackHandle callback = 0;
    std::optional<Listing> listing;
    // A listing streams from the host under this request's id: the entries the host may
    // still send, those received that the program has not yet taken, those taken that the
    // host has not yet been granted again, and the entries this stream has sent of its most.
    std::uint32_t window = 0;
    std::uint32_t untaken = 0;
    std::uint32_t taken_ungranted = 0;
    std::uint32_t stream_sent = 0;
    std::uint32_t stream_most = 0;
    std::filesystem::path local;
    std::unique_ptr<FileDownload> download;
    std::unique_ptr<FileUpload> upload;
    bool upload_asked = false;
    bool upload_sent = false;
    // A store: every chunk is out; a fetch: its end is in. Either waits for confirm_end().
    bool end_held = false;
    bool end_confirmed = false;   // a fetch's last progress report answered before its end
    bool total_reported = false;  // a fetch's progress reported with every byte in
    std::uint64_t end_total = 0;  // a held fetch's end
    TimePoint last_activity;
  };
  using PendingMap = std::map<std::uint32_t, Pending>;

  void set_state(State state);
  void begin(Pending pending, TimePoint now);
  bool refuse_unless_ready(Pending& pending);
  void send_request(std::uint32_t id, const Pending& pending);
  void start_stream(std::uint32_t id, Pending& pending);
  void on_listing_end(const channel::ListingEnd& end);
  void send(std::string frame) { out_ += std::move(frame); }
  void handle(const channel::Frame& frame, TimePoint now);
  void on_login_result(std::string_view payload);
  void on_answer(const channel::AnswerMessage& answer, TimePoint now);
  void on_upload_ready(const channel::UploadReady& ready, TimePoint now);
  void on_chunk(const channel::ChunkView& chunk, TimePoint now);
  void on_end(const channel::End& end);
  void complete_fetch(PendingMap::iterator it, std::uint64_t total);
  void on_cancel(const channel::Cancel& cancel);
  void answer_call(std::uint32_t id, Pending& p, const channel::AnswerMessage& answer);
  void answer_fetch(std::uint32_t id, Pending& p, const channel::AnswerMessage& answer);
  void answer_read(std::uint32_t id, Pending& p, const channel::AnswerMessage& answer);
  void answer_list(std::uint32_t id, Pending& p, const channel::AnswerMessage& answer,
                   TimePoint now);
  // Ends a request: its hooks or its final events, and the request leaves the table.
  void finish(PendingMap::iterator it, CallResult result);
  void fail_transfer(PendingMap::iterator it, const std::string& reason);
  std::optional<std::string> next_upload_chunk(TimePoint now);
  void end_all(const std::string& reason, bool with_events);
  PendingMap::iterator find_serial(Serial serial);

  EventQueue& events_;
  ProtocolOptions options_;
  channel::FrameDecoder decoder_;
  State state_ = State::idle;
  std::string close_reason_;
  std::function<void(State)> observer_;
  std::function<void(LoginOutcome)> login_done_;
  TimePoint login_started_{};
  TimePoint last_sent_{};
  std::string out_;
  PendingMap pending_;
  std::uint32_t next_id_ = 1;
};

}  // namespace pw::clientlib
