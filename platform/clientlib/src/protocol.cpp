/*
 * Runs the client's side of one host connection without touching the socket: feed takes the bytes
 * that arrived, next_output hands out the bytes to send, and tick checks the time limits. The
 * state goes from idle through logging_in to ready, and ends in closed. Requests wait in pending_
 * under a channel id; the host's frames find them by that id, the program by its serial. Calls and
 * transfers end through hooks.done, reads and listings through events_. start has to come first,
 * since requests are refused until the login has succeeded.
 */
#include "protocol.h"

#include <algorithm>
#include <vector>

#include "penwright/clientlib/library.h"

namespace pw::clientlib {

using channel::AnswerMessage;
using channel::FrameType;

namespace {

const char* const kRejected = "The host rejected the request";
const char* const kNotConnected = "Not connected to the host";
const char* const kTimedOut = "The host did not answer in time";

// Checked before anything is sent: the host would close the connection for a frame that
// breaks the channel's limits, which would take every other request down with it.
std::string check_limits(const Outgoing& r) {
  // A size equal to its limit passes. An empty result means that the request fits.
  if (r.text.size() > channel::kMaxText) return "The request text is too long";
  if (r.tag.size() > channel::kMaxTag) return "The request tag is too long";
  if (r.app.size() > channel::kMaxApp) return "The application name is too long";
  if (r.data.size() > channel::kMaxData) return "The data block is too long";
  return {};
}

std::string put_answer(const AnswerMessage& answer) {
  // A bare ok becomes "OK", so the caller has some text to show; a reply with empty text stays
  // empty.
  return answer.kind == AnswerMessage::Kind::ok && answer.text.empty() ? "OK" : answer.text;
}

}  // namespace

ClientProtocol::ClientProtocol(EventQueue& events, ProtocolOptions options)
    : events_(events), options_(options) {}

ClientProtocol::~ClientProtocol() {
  // Ends whatever is still pending, so hooks may run and the event queue is used during
  // destruction. On a connection already closed this does nothing.
  close("The connection was closed");
}

// ---- session ------------------------------------------------------------------------------

void ClientProtocol::set_state(State state) {
  // Stored before the observer runs, so that an observer asking for the state sees the new one.
  state_ = state;
  if (observer_) observer_(state);
}

void ClientProtocol::start(const channel::Hello& hello, const channel::Login& login,
                           std::function<void(LoginOutcome)> done, TimePoint now) {
  // Both refusals call done before start returns. The second leaves login_done_ alone, so a login
  // already under way still gets its own answer.
  if (closed()) {
    done({false, {}, close_reason_});
    return;
  }
  if (state_ != State::idle) {
    done({false, {}, "The connection is already in use"});
    return;
  }
  set_state(State::logging_in);
  login_done_ = std::move(done);
  login_started_ = now;
  // Ping intervals are measured from here until next_output hands something out.
  last_sent_ = now;
  send(channel::encode(hello));
  send(channel::encode(login));
}

void ClientProtocol::feed(const void* data, std::size_t size, TimePoint now) {
  if (closed()) return;
  auto frames = decoder_.feed(data, size);
  if (!frames) {
    lose("The host sent a malformed frame: " + frames.error().message);
    return;
  }
  for (const channel::Frame& frame : *frames) {
    // An earlier frame of the same batch may have ended the connection, and the frames after it
    // must not be handled.
    if (closed()) return;
    handle(frame, now);
  }
}

void ClientProtocol::tick(TimePoint now) {
  if (state_ == State::logging_in && now - login_started_ >= options_.timeout) {
    lose("The host did not answer the login in time");
    return;
  }
  if (state_ != State::ready) return;
  for (const auto& [id, p] : pending_) {
    // A store whose end is held, and a listing whose window is full, wait for the program, not
    // for the host.
    bool waits_for_program = p.end_held || (p.mode == Mode::list && p.window == 0);
    // One request without an answer for the whole timeout ends the connection and not just itself.
    // Returning at once matters, because lose empties the map this loop walks.
    if (!waits_for_program && now - p.last_activity >= options_.timeout) {
      lose(kTimedOut);
      return;
    }
  }
  // Output that is already waiting renews last_sent_ when it is taken, so it does a ping's work.
  if (now - last_sent_ >= options_.ping_interval && out_.empty())
    send(channel::encode_frame(FrameType::ping, ""));
}

void ClientProtocol::lose(const std::string& reason, const std::string& host_said) {
  if (closed()) return;
  // Has to be read before the state changes: the shutdown event goes out only for a session that
  // had been ready, not for a failed login.
  bool was_ready = ready();
  // Closed before anything is ended, so that a request started from one of the callbacks is
  // refused by begin.
  set_state(State::closed);
  close_reason_ = reason;
  out_.clear();  // nothing more reaches a broken connection
  end_all(reason, true);
  if (was_ready) events_.push_to_every_sink(kSessionShutdown, host_said, reason);
}

void ClientProtocol::close(const std::string& reason) {
  // The program's own way to end, as opposed to lose: reads and listings end without a last event,
  // there is no shutdown event, and output already waiting can still be taken.
  if (closed()) return;
  set_state(State::closed);
  close_reason_ = reason;
  end_all(reason, false);
}

void ClientProtocol::end_all(const std::string& reason, bool with_events) {
  if (login_done_) {
    // Moved out and cleared before the call, so that the login is answered once even if done comes
    // back into this object.
    auto done = std::move(login_done_);
    login_done_ = nullptr;
    done({false, {}, reason});
  }
  // The loop walks a separate map, since a hook may start or cancel requests and so change
  // pending_.
  PendingMap all = std::move(pending_);
  pending_.clear();
  for (auto& [id, p] : all) {
    switch (p.mode) {
      case Mode::read:
        // An empty text under the request's own tag tells the reader that nothing came.
        if (with_events) events_.push({p.serial, p.callback, kDynapakReceived, p.request.tag, {}});
        events_.end(p.serial);
        break;
      case Mode::list:
        if (with_events)
          events_.push({p.serial, p.callback, kNoMoreDynapaks, p.listing->end_tag(), {}});
        events_.end(p.serial);
        break;
      default:
        p.download.reset();
        p.upload.reset();
        if (p.hooks.done) p.hooks.done({false, {}, reason});
        break;
    }
  }
}

std::optional<std::string> ClientProtocol::next_output(TimePoint now) {
  // Waiting frames go before file data, so a long upload does not hold up other requests. They are
  // handed out in the closed state too, which lets the last frames before close still leave.
  if (!out_.empty()) {
    last_sent_ = now;
    std::string frames;
    frames.swap(out_);
    return frames;
  }
  if (!ready()) return std::nullopt;
  return next_upload_chunk(now);
}

void ClientProtocol::forget_token() {
  if (ready()) send(channel::encode_frame(FrameType::forget_token, ""));
}

// ---- starting requests --------------------------------------------------------------------

void ClientProtocol::call(Serial serial, Outgoing request, CallHooks hooks, TimePoint now) {
  // The methods that start a request differ in what they fill in. begin does the rest, so a
  // refusal reaches the caller the same way as an answer from the host.
  Pending p;
  p.mode = Mode::call;
  p.serial = serial;
  p.request = std::move(request);
  p.hooks = std::move(hooks);
  begin(std::move(p), now);
}

void ClientProtocol::fetch(Serial serial, Outgoing request, std::filesystem::path local,
                           CallHooks hooks, TimePoint now) {
  Pending p;
  p.mode = Mode::fetch;
  p.serial = serial;
  p.request = std::move(request);
  p.hooks = std::move(hooks);
  p.local = std::move(local);
  begin(std::move(p), now);
}

void ClientProtocol::store(Serial serial, Outgoing request, std::unique_ptr<FileUpload> upload,
                           CallHooks hooks, TimePoint now) {
  Pending p;
  p.mode = Mode::store;
  p.serial = serial;
  p.request = std::move(request);
  p.request.data.clear();  // the file follows as an upload; no local path goes to the host
  p.hooks = std::move(hooks);
  p.upload = std::move(upload);
  begin(std::move(p), now);
}

void ClientProtocol::read(Serial serial, Outgoing request, CallbackHandle callback, TimePoint now) {
  Pending p;
  p.mode = Mode::read;
  p.serial = serial;
  p.request = std::move(request);
  p.callback = callback;
  begin(std::move(p), now);
}

void ClientProtocol::list(Serial serial, Outgoing request, std::string end_tag, int most,
                          CallbackHandle callback, TimePoint now) {
  Pending p;
  p.mode = Mode::list;
  p.serial = serial;
  p.request = std::move(request);
  p.callback = callback;
  p.listing.emplace(std::move(end_tag), most);
  begin(std::move(p), now);
}

void ClientProtocol::begin(Pending pending, TimePoint now) {
  // The request enters pending_ before it is checked, because finish needs an iterator to report a
  // problem. That report happens before begin returns.
  pending.last_activity = now;
  std::uint32_t id = next_id_++;
  auto [it, inserted] = pending_.emplace(id, std::move(pending));
  Pending& p = it->second;
  std::string problem = ready() ? check_limits(p.request) : kNotConnected;
  if (p.mode == Mode::store && problem.empty() && !p.upload) problem = "No file to send";
  if (p.mode == Mode::list && problem.empty() && !p.listing->wants_entries())
    problem = "The listing asks for no entries";
  if (!problem.empty()) {
    finish(it, {false, {}, problem});
    return;
  }
  if (p.mode == Mode::list) return start_stream(id, p);
  send_request(id, p);
}

// The host goes on with the listing by itself. A stream gives at most the channel's most
// entries; a listing that asks for more goes on with a new stream from the last entry.
void ClientProtocol::start_stream(std::uint32_t id, Pending& p) {
  events_.meter(p.serial);
  // With a channel limit of 100, for example, a listing for 250 entries runs as streams of 100,
  // 100 and 50.
  int wanted = p.listing->most() - p.listing->count();
  p.stream_most = static_cast<std::uint32_t>(std::min<int>(wanted, channel::kMaxListingEntries));
  p.stream_sent = 0;
  // Entries taken but not yet granted belonged to the stream before. The new window is worked out
  // from untaken alone, so granting them as well would count them twice.
  p.taken_ungranted = 0;
  std::uint32_t window = options_.listing_window;
  // With a listing_window of 16 and 10 entries untaken the window is 6. With 16 or more untaken it
  // is 1, since a window of 0 would leave the stream unable to begin.
  p.window = window > p.untaken ? window - p.untaken : 1;
  channel::ListingStart m;
  m.id = id;
  m.app = p.request.app;
  m.tag = p.request.tag;
  m.text = p.request.text;
  m.most = static_cast<std::uint16_t>(p.stream_most);
  m.window = static_cast<std::uint16_t>(p.window);
  send(channel::encode(m));
}

void ClientProtocol::send_request(std::uint32_t id, const Pending& p) {
  channel::RequestMessage m;
  m.id = id;
  m.kind = p.request.kind;
  m.app = p.request.app;
  m.tag = p.request.tag;
  m.text = p.request.text;
  m.data = p.request.data;
  // Only the size goes with the request; the bytes wait until the host sends upload_ready.
  if (p.upload) m.upload_size = p.upload->size();
  send(channel::encode(m));
}

// ---- ending requests ----------------------------------------------------------------------

void ClientProtocol::finish(PendingMap::iterator it, CallResult result) {
  // Out of the map before any callback runs, so a callback that uses this serial no longer finds
  // the request. For reads and listings the result is not used: they end with their last event.
  Pending p = std::move(it->second);
  pending_.erase(it);
  switch (p.mode) {
    case Mode::read:
      events_.push({p.serial, p.callback, kDynapakReceived, p.request.tag, {}});
      events_.end(p.serial);
      return;
    case Mode::list:
      events_.push({p.serial, p.callback, kNoMoreDynapaks, p.listing->end_tag(), {}});
      events_.end(p.serial);
      return;
    default:
      // The files are closed (a partial download removed) before the waiting caller looks.
      p.download.reset();
      p.upload.reset();
      if (p.hooks.done) p.hooks.done(std::move(result));
      return;
  }
}

void ClientProtocol::fail_transfer(PendingMap::iterator it, const std::string& reason) {
  // The host still regards the transfer as running, so it is told before the request is forgotten
  // here.
  send(channel::encode(channel::Cancel{it->first}));
  finish(it, {false, {}, reason});
}

void ClientProtocol::cancel(Serial serial) {
  auto it = find_serial(serial);
  if (it == pending_.end()) return;
  // Only transfers are cancelled at the host. Other requests just leave pending_, and on_answer
  // drops an answer that comes later.
  if (it->second.mode == Mode::fetch || it->second.mode == Mode::store)
    fail_transfer(it, "The transfer was cancelled");
  else
    finish(it, {false, {}, "The request was cancelled"});
}

void ClientProtocol::confirm_end(Serial serial, TimePoint now) {
  auto it = find_serial(serial);
  if (it == pending_.end()) return;
  Pending& p = it->second;
  p.last_activity = now;
  // The last chunk has been handed out and only the end is missing. The store stays pending after
  // this, until the host answers it.
  if (p.mode == Mode::store && p.end_held) {
    p.end_held = false;
    send(channel::encode(channel::End{it->first, p.upload->sent()}));
  } else if (p.mode == Mode::fetch) {
    if (p.end_held) return complete_fetch(it, p.end_total);
    p.end_confirmed = true;  // the program answered before the end came in
  }
}

void ClientProtocol::abandon(Serial serial) {
  auto it = find_serial(serial);
  if (it == pending_.end()) return;
  // Calls and transfers have a caller waiting for hooks.done, so they cannot be dropped silently;
  // cancel is the way to end those.
  if (it->second.mode != Mode::read && it->second.mode != Mode::list) return;
  // The host stops the stream; entries already on their way find no request here.
  if (it->second.mode == Mode::list) send(channel::encode(channel::Cancel{it->first}));
  // Unlike finish, this pushes no last event.
  events_.end(serial);
  pending_.erase(it);
}

void ClientProtocol::taken(Serial serial, std::size_t count, TimePoint now) {
  auto it = find_serial(serial);
  if (it == pending_.end() || it->second.mode != Mode::list) return;
  Pending& p = it->second;
  // Limited to what is really untaken, so that a larger count cannot make the subtraction wrap
  // around.
  std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(count, p.untaken));
  p.untaken -= n;
  // Until the next grant, window, untaken and taken_ungranted add up to the listing window, except
  // where start_stream raised the window to 1. With a listing_window of 16, a grant goes out once
  // 8 entries have been taken.
  p.taken_ungranted += n;
  // Granted in batches of half a window, so the host is not sent a frame per entry, yet
  // never runs dry while the program keeps up.
  if (p.taken_ungranted == 0 || p.taken_ungranted < std::max(1u, options_.listing_window / 2u))
    return;
  // What exceeds the channel's limit for one grant stays in taken_ungranted for a later call.
  std::uint32_t more = std::min<std::uint32_t>(p.taken_ungranted, channel::kMaxListingWindow);
  send(channel::encode(channel::ListingGrant{it->first, static_cast<std::uint16_t>(more)}));
  p.window += more;
  p.taken_ungranted -= more;
  // The host's time to send the next entry starts now.
  if (p.window == more) p.last_activity = now;
}

// A search is needed because pending_ is keyed by channel id, which changes when a listing goes on
// with a new stream; the serial stays the same.
ClientProtocol::PendingMap::iterator ClientProtocol::find_serial(Serial serial) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it)
    if (it->second.serial == serial) return it;
  return pending_.end();
}

// ---- frames from the host -----------------------------------------------------------------

void ClientProtocol::handle(const channel::Frame& frame, TimePoint now) {
  // Handled ahead of the state check, since the host may end the session before the login is
  // answered. A payload that does not decode still ends it, just without the host's words.
  if (frame.type == FrameType::shutdown) {
    auto message = channel::decode_shutdown(frame.payload);
    std::string said = message ? message->message : std::string();
    lose(said.empty() ? "The host ended the session" : "The host ended the session: " + said, said);
    return;
  }
  if (frame.type == FrameType::pong) return;
  if (state_ != State::ready) {
    if (state_ == State::logging_in && frame.type == FrameType::login_result)
      on_login_result(frame.payload);
    else
      lose("The host sent a frame before the login was answered");
    return;
  }
  // A payload that cannot be decoded ends the whole connection, not only the request it was meant
  // for.
  auto malformed = [this](const channel::ChannelError& e) {
    lose("The host sent a malformed frame: " + e.message);
  };
  switch (frame.type) {
    case FrameType::answer: {
      auto m = channel::decode_answer(frame.payload);
      return m ? on_answer(*m, now) : malformed(m.error());
    }
    case FrameType::upload_ready: {
      auto m = channel::decode_upload_ready(frame.payload);
      return m ? on_upload_ready(*m, now) : malformed(m.error());
    }
    case FrameType::chunk: {
      auto m = channel::decode_chunk_view(frame.payload);
      return m ? on_chunk(*m, now) : malformed(m.error());
    }
    case FrameType::end: {
      auto m = channel::decode_end(frame.payload);
      return m ? on_end(*m) : malformed(m.error());
    }
    case FrameType::cancel: {
      auto m = channel::decode_cancel(frame.payload);
      return m ? on_cancel(*m) : malformed(m.error());
    }
    case FrameType::listing_end: {
      auto m = channel::decode_listing_end(frame.payload);
      return m ? on_listing_end(*m) : malformed(m.error());
    }
    default:
      // A second login_result also lands here once the session is ready.
      lose("The host sent a frame a client never gets");
      return;
  }
}

void ClientProtocol::on_login_result(std::string_view payload) {
  auto result = channel::decode_login_result(payload);
  if (!result) {
    lose("The host sent a malformed login answer: " + result.error().message);
    return;
  }
  // Taken out before set_state, so that an observer which closes the connection there does not
  // make end_all answer the login as well.
  auto done = std::move(login_done_);
  login_done_ = nullptr;
  if (result->ok) {
    set_state(State::ready);
  } else {
    // Nothing needs ending here: begin refuses requests until the state is ready, so pending_ is
    // empty.
    set_state(State::closed);
    close_reason_ = result->message;
  }
  // The leading true means that the host answered, not that it accepted the login; that is in the
  // result's ok.
  if (done) done({true, std::move(*result), {}});
}

void ClientProtocol::on_answer(const AnswerMessage& answer, TimePoint now) {
  // Answers to requests that ended here (cancelled, abandoned) may still be on their way.
  auto it = pending_.find(answer.id);
  if (it == pending_.end()) return;
  Pending& p = it->second;
  p.last_activity = now;
  switch (p.mode) {
    case Mode::call:
    case Mode::store:
      return answer_call(answer.id, p, answer);
    case Mode::fetch:
      return answer_fetch(answer.id, p, answer);
    case Mode::read:
      return answer_read(answer.id, p, answer);
    case Mode::list:
      return answer_list(answer.id, p, answer, now);
  }
}

// Also serves a fetch that was answered with something other than a file: its reply or rejection
// becomes the result. For a store, this answer is what completes it, after the file has gone out.
void ClientProtocol::answer_call(std::uint32_t id, Pending& p, const AnswerMessage& answer) {
  auto it = pending_.find(id);
  if (p.download) return;  // a second answer in the middle of a transfer: ignored
  switch (answer.kind) {
    case AnswerMessage::Kind::reply:
    case AnswerMessage::Kind::ok:
      return finish(it, {true, put_answer(answer), {}});
    case AnswerMessage::Kind::reject:
      // The host's own refusals (a full disk, too many transfers) say why; a module's do not.
      return finish(it, {false, {}, answer.text.empty() ? kRejected : answer.text});
    case AnswerMessage::Kind::file:
      return fail_transfer(it, "The host sent a file, but the request names no local file");
  }
}

void ClientProtocol::answer_fetch(std::uint32_t id, Pending& p, const AnswerMessage& answer) {
  // Only the first file answer opens a download; the request then stays pending while on_chunk and
  // on_end carry it on.
  if (answer.kind != AnswerMessage::Kind::file || p.download) return answer_call(id, p, answer);
  auto download = FileDownload::open(p.local, answer.file_size);
  // The host is about to send the file, so failing to open the local one has to cancel the
  // transfer there too.
  if (!download) return fail_transfer(pending_.find(id), download.error().message);
  p.download = std::move(*download);
}

void ClientProtocol::answer_read(std::uint32_t id, Pending& p, const AnswerMessage& answer) {
  bool replied =
      answer.kind == AnswerMessage::Kind::reply || answer.kind == AnswerMessage::Kind::ok;
  // A read has nowhere to put a file, so the transfer is stopped and the reader gets an empty
  // text, as it does after a rejection.
  if (answer.kind == AnswerMessage::Kind::file) send(channel::encode(channel::Cancel{id}));
  std::string name = answer.tag.empty() ? p.request.tag : answer.tag;
  // Pushed before end, so that the event still belongs to a live serial, and before the erase,
  // which takes p away.
  events_.push({p.serial, p.callback, kDynapakReceived, name, replied ? put_answer(answer) : ""});
  events_.end(p.serial);
  pending_.erase(id);
}

void ClientProtocol::answer_list(std::uint32_t id, Pending& p, const AnswerMessage& answer,
                                 TimePoint now) {
  // The host ends a stream with a rejection or with listing_end; it sends no file.
  if (answer.kind != AnswerMessage::Kind::reply) return finish(pending_.find(id), {});
  // Losing count of the window would leave both sides disagreeing on what may be sent, so an entry
  // beyond it ends the connection.
  if (p.window == 0 || p.stream_sent >= p.stream_most)
    return lose("The host sent more entries of a listing than were asked for");
  --p.window;
  ++p.untaken;
  ++p.stream_sent;
  events_.push({p.serial, p.callback, kDynapakReceived, answer.tag, answer.text});
  auto next = p.listing->after_entry(answer.tag);
  // Complete here: the host ends its stream by itself, and its end finds no request.
  if (!next) return finish(pending_.find(id), {});
  // While the stream lasts, the host sends the next entry unasked and the request in next is not
  // needed.
  if (p.stream_sent < p.stream_most) return;
  // The stream gave its most and the caller wants more: a new stream, under a new id, goes
  // on from this entry.
  Pending moved = std::move(p);
  // p refers into the map, so its content has to be moved out before this.
  pending_.erase(id);
  // The serial, callback, entry count and untaken entries move along unchanged, so the program
  // sees one listing.
  moved.request.text = std::move(next->text);
  moved.request.tag = std::move(next->tag);
  moved.last_activity = now;
  // With a new id, the late end of the old stream finds no request and cannot end the new one.
  std::uint32_t next_id = next_id_++;
  auto [it, inserted] = pending_.emplace(next_id, std::move(moved));
  start_stream(next_id, it->second);
}

void ClientProtocol::on_listing_end(const channel::ListingEnd& end) {
  auto it = pending_.find(end.id);
  if (it == pending_.end() || it->second.mode != Mode::list) return;
  finish(it, {});
}

void ClientProtocol::on_upload_ready(const channel::UploadReady& ready, TimePoint now) {
  auto it = pending_.find(ready.id);
  if (it == pending_.end() || it->second.mode != Mode::store) return;
  // Only a mark: next_output picks the store up from here and sends its chunks.
  it->second.upload_asked = true;
  it->second.last_activity = now;
}

void ClientProtocol::on_chunk(const channel::ChunkView& chunk, TimePoint now) {
  auto it = pending_.find(chunk.id);
  if (it == pending_.end() || !it->second.download) return;
  Pending& p = it->second;
  if (auto written = p.download->write(chunk.data); !written)
    return fail_transfer(it, written.error().message);
  p.last_activity = now;
  // Notes that the program has seen the full count, so on_end does not report it a second time.
  if (p.download->received() == p.download->size()) p.total_reported = true;
  if (p.hooks.progress) p.hooks.progress(p.download->received(), p.download->size());
}

void ClientProtocol::on_end(const channel::End& end) {
  auto it = pending_.find(end.id);
  if (it == pending_.end() || !it->second.download) return;
  Pending& p = it->second;
  // Only a complete file is put to the program for confirmation. Any mismatch goes straight to
  // complete_fetch, where the download's own finish judges the total.
  bool whole = end.total == p.download->size() && p.download->received() == end.total;
  if (whole && p.hooks.confirm_end && !p.end_confirmed) {
    // The program's answer to the last progress report decides: a cancel in it leaves the
    // target as it was.
    p.end_held = true;
    // Kept for confirm_end, which completes the fetch later. It is set before the report below, so
    // an answer given during that report finds the end waiting.
    p.end_total = end.total;
    if (!p.total_reported && p.hooks.progress) {  // an empty file reports nothing before
      p.total_reported = true;
      p.hooks.progress(end.total, end.total);
    }
    return;
  }
  complete_fetch(it, end.total);
}

void ClientProtocol::complete_fetch(PendingMap::iterator it, std::uint64_t total) {
  auto done = it->second.download->finish(total);
  // No cancel goes to the host here, because it has already sent its end.
  if (!done) return finish(it, {false, {}, done.error().message});
  std::string local = it->second.local.string();
  // A fetched file's result text is its local path, where other requests carry the host's answer.
  finish(it, {true, local, {}});
}

void ClientProtocol::on_cancel(const channel::Cancel& cancel) {
  auto it = pending_.find(cancel.id);
  if (it == pending_.end()) return;
  // A cancel for a request that is not moving a file is ignored.
  if (it->second.download || it->second.mode == Mode::store)
    finish(it, {false, {}, "The host stopped the transfer"});
}

// ---- the file of a store ------------------------------------------------------------------

std::optional<std::string> ClientProtocol::next_upload_chunk(TimePoint now) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    Pending& p = it->second;
    // Skips stores the host has not asked for yet and those whose file has gone out and which now
    // wait for an answer or a confirmation.
    if (p.mode != Mode::store || !p.upload_asked || p.upload_sent) continue;
    // The file is read straight into the frame that carries it.
    std::size_t room = p.upload->next_size(channel::kChunkSize);
    std::string frames;
    // With nothing left to read no chunk is built, and at most the end goes out.
    if (room > 0) {
      frames = channel::chunk_frame(it->first, room);
      auto read = p.upload->read_into(frames.data() + channel::kChunkDataOffset, room);
      if (!read) {
        fail_transfer(it, read.error().message);
        // The cancel that fail_transfer queued is what goes out now, in place of the half-built
        // chunk. The iterator is no longer valid, so the loop cannot simply go on.
        return next_output(now);
      }
      channel::finish_chunk_frame(frames, room);
    }
    if (p.upload->complete()) {
      // A held end is marked before the last progress report below, so a confirm_end made during
      // that report finds it. Its End frame is queued and leaves after the chunk returned here.
      if (p.hooks.confirm_end)
        p.end_held = true;
      else
        frames += channel::encode(channel::End{it->first, p.upload->sent()});
      p.upload_sent = true;
    }
    p.last_activity = now;
    last_sent_ = now;
    if (p.hooks.progress) p.hooks.progress(p.upload->sent(), p.upload->size());
    return frames;
  }
  return std::nullopt;
}

}  // namespace pw::clientlib
