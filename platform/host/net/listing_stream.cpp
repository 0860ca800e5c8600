#include "net/listing_stream.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "net/wire_answer.h"

namespace pw::host::net {

void ListingStreams::start(const channel::ListingStart& start) {
  auto stream = std::make_shared<Stream>();
  stream->id = start.id;
  stream->app = start.app;
  stream->tag = start.tag;
  stream->text = start.text;
  stream->most = start.most;
  stream->window = start.window;
  running_[start.id] = stream;
  run(stream);
}

void ListingStreams::grant(const channel::ListingGrant& grant) {
  auto it = running_.find(grant.id);
  if (it == running_.end()) return;
  Stream& s = *it->second;
  // The window never holds more than its bound, however often the client grants.
  s.window = std::min<std::uint32_t>(s.window + grant.entries, channel::kMaxListingWindow);
  go_on(it->second);
}

bool ListingStreams::cancel(std::uint32_t id) {
  return running_.erase(id) > 0;
}

bool ListingStreams::current(const std::shared_ptr<Stream>& stream) const {
  auto it = running_.find(stream->id);
  return it != running_.end() && it->second == stream;
}

std::chrono::steady_clock::time_point ListingStreams::now() const {
  return hooks_.now ? hooks_.now() : std::chrono::steady_clock::now();
}

void ListingStreams::run(const std::shared_ptr<Stream>& stream) {
  auto until = now() + kTurnTime;
  for (int n = 1;; ++n) {
    step(stream);
    if (!current(stream)) return;  // it has ended
    // Waiting for its answer or for a grant: what is ready leaves now.
    if (stream->answer_due || stream->window == 0) return flush(*stream);
    // The clock after every step: a step answered at once may still have taken long.
    if (n >= kTurnEntries || now() > until) break;
  }
  // Its time is up: the entries of this turn leave, and the next turn waits behind the work
  // queued meanwhile.
  flush(*stream);
  go_on(stream);
}

void ListingStreams::step(const std::shared_ptr<Stream>& stream) {
  stream->stepping = true;
  stream->answer_due = true;
  stream->in_step = true;
  Request request{stream->app, RequestKind::query, stream->tag, stream->text, {}, nullptr};
  std::weak_ptr<Stream> weak = stream;
  std::weak_ptr<ListingStreams*> owner = self_;
  hooks_.submit(std::move(request), [weak, owner](const Answer& answer) {
    auto me = owner.lock();
    auto s = weak.lock();
    // A cancelled listing, or a session that has ended: the answer goes nowhere.
    if (!me || !s || !(*me)->current(s)) return;
    (*me)->answered(s, answer);
  });
  stream->in_step = false;
}

// The next turn waits for room in the window, and for its turn on the module thread.
void ListingStreams::go_on(const std::shared_ptr<Stream>& stream) {
  if (stream->stepping || stream->window == 0) return;
  stream->stepping = true;
  std::weak_ptr<Stream> weak = stream;
  std::weak_ptr<ListingStreams*> owner = self_;
  hooks_.post([weak, owner] {
    auto me = owner.lock();
    auto s = weak.lock();
    if (!me || !s || !(*me)->current(s)) return;
    s->stepping = false;
    (*me)->run(s);
  });
}

void ListingStreams::answered(const std::shared_ptr<Stream>& stream, const Answer& answer) {
  stream->stepping = false;
  stream->answer_due = false;
  const std::uint32_t id = stream->id;
  if (answer.kind == Answer::Kind::reject)
    return end(*stream, channel::encode(wire_answer(id, answer)));
  if (answer.kind != Answer::Kind::reply)
    return end(*stream, channel::encode(channel::ListingEnd{id}));
  // The next step is made from the tag as the client got it, as the client would make it.
  channel::AnswerMessage entry = wire_answer(id, answer);
  std::string next_tag = entry.tag;
  stream->burst += channel::encode(entry);
  ++stream->burst_entries;
  ++stream->sent;
  --stream->window;
  if (stream->sent >= stream->most || next_tag.empty())
    return end(*stream, channel::encode(channel::ListingEnd{id}));
  if (stream->window == 0 || stream->burst_entries >= kBurstEntries) flush(*stream);
  stream->text = "sa:" + next_tag;
  stream->tag = std::move(next_tag);
  // Answered at once, the turn goes on with the next step itself.
  if (!stream->in_step) go_on(stream);
}

void ListingStreams::end(Stream& stream, std::string frame) {
  stream.burst += frame;
  flush(stream);
  running_.erase(stream.id);
}

void ListingStreams::flush(Stream& stream) {
  if (stream.burst_entries == 0 && stream.burst.empty()) return;
  stream.burst_entries = 0;
  hooks_.send(std::exchange(stream.burst, {}));
}

}  // namespace pw::host::net
