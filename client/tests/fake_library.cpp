/*
 * Answers library calls from maps that a test fills, and logs requests in calls. readpk and rgtdpk
 * answer through queue_: Queue stamps the event with the callback last given to regapp, and
 * dispatch_events passes it to the sink set for that callback, with the packet in current_ for
 * namdpk and cbkrspv. So regapp must come before the request, and the sink must be set before
 * delivery.
 */
#include "fake_library.h"

#include <strings.h>
#include <algorithm>
#include <cstring>

namespace korve::testing {

int FakeLibrary::regapp(const std::string& app, pw::clientlib::CallbackHandle callback) {
  calls.push_back("regapp " + app);
  registered_ = callback;
  return regapp_result;
}

void FakeLibrary::freeup() {
  calls.push_back("freeup");
  queue_.clear();
  connected = false;
}

int FakeLibrary::connect(const std::string& profile) {
  calls.push_back("connect " + profile);
  connected = connect_succeeds;
  return connected ? 1 : 0;
}

// When offline or without a record it returns 0 and leaves the buffer untouched. Otherwise the
// whole buffer is zeroed first, so a 3-byte record read with size 8 ends in five zero bytes, and a
// longer record is cut at size.
int FakeLibrary::sreadpk(const std::string& text, int size, void* buffer) {
  calls.push_back("sreadpk " + text);
  auto it = records.find(text);
  if (!connected || it == records.end()) return 0;
  std::memset(buffer, 0, static_cast<std::size_t>(size));
  std::memcpy(buffer, it->second.data(), std::min<std::size_t>(size, it->second.size()));
  return 1;
}

std::string FakeLibrary::sreadpkv(const std::string& text) {
  calls.push_back("sreadpkv " + text);
  auto it = replies.find(text);
  return connected && it != replies.end() ? it->second : std::string();
}

std::string FakeLibrary::swrtdpkv(const std::string& text, int size, const void* data) {
  calls.push_back("swrtdpkv " + text);
  const char* bytes = static_cast<const char*>(data);
  // A negative size means that data is a NUL-terminated string. The bytes are kept even when not
  // connected, so a test can see the attempt behind an empty reply.
  written[text] =
      size < 0 ? std::string(bytes) : std::string(bytes, static_cast<std::size_t>(size));
  return connected ? "OK" : "";
}

FakeLibrary::Handle FakeLibrary::readpk(const std::string& text,
                                        pw::clientlib::CallbackHandle callback) {
  calls.push_back("readpk " + text);
  callback_asked = callback;
  const Handle handle = Next();
  const std::string word = text.substr(0, text.find(' '));
  // The packet is named by the first word after its colon; with no colon, npos + 1 wraps to 0 and
  // the whole word is kept. sreadpkv logs itself too, so one readpk adds two entries to calls.
  Queue(handle, pw::clientlib::kDynapakReceived, {word.substr(word.find(':') + 1), sreadpkv(text)});
  return handle;
}

FakeLibrary::Handle FakeLibrary::rgtdpk(const std::string& text, const std::string& tag, int most,
                                        pw::clientlib::CallbackHandle callback) {
  calls.push_back("rgtdpk " + text);
  most_asked = most;
  callback_asked = callback;
  const Handle handle = Next();
  if (auto it = listings.find(text); connected && it != listings.end())
    for (const Packet& entry : it->second) Queue(handle, pw::clientlib::kDynapakReceived, entry);
  // Queued even when offline or unlisted, so the requester still gets its end event.
  Queue(handle, pw::clientlib::kNoMoreDynapaks, {tag, ""});
  return handle;
}

void FakeLibrary::abodpk(Handle handle) {
  calls.push_back("abodpk " + std::to_string(handle));
  abandoned_.push_back(handle);
}

int FakeLibrary::samepato(const std::string& word, const std::string& packet_name) {
  const std::string bare = word.substr(word.find(':') + 1);
  const std::string first = packet_name.substr(0, packet_name.find(' '));
  return strcasecmp(bare.c_str(), first.c_str()) == 0 ? 1 : 0;
}

std::string FakeLibrary::fnpart(const std::string& path) {
  return path.substr(path.find_last_of("\\/") + 1);
}

std::string FakeLibrary::pppart(const std::string& path) {
  const auto last = path.find_last_of("\\/");
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

void FakeLibrary::rterr(int value, const std::string& message) {
  throw pw::clientlib::LibraryError(value, message);
}

void FakeLibrary::set_callback_sink(pw::clientlib::CallbackHandle callback,
                                    pw::clientlib::CallbackSink sink) {
  sinks_[callback] = std::move(sink);
}

void FakeLibrary::remove_callback_sink(pw::clientlib::CallbackHandle callback) {
  sinks_.erase(callback);
}

void FakeLibrary::Queue(Handle handle, const std::string& event, Packet packet) {
  queue_.push_back({handle, registered_, event, std::move(packet)});
  if (deliver_at_once && waker_) waker_();
}

void FakeLibrary::Deliver() {
  if (waker_) waker_();
}

// As the library does, only what was queued when it was called: events that the sinks queue
// wait for the next call.
std::size_t FakeLibrary::dispatch_events() {
  std::size_t delivered = 0;
  // A sink may call freeup and empty the queue during the loop, so the budget alone is not enough.
  for (std::size_t budget = queue_.size(); budget > 0 && !queue_.empty(); --budget) {
    // Taken off the queue before the sink runs, since the sink may queue or clear events.
    Event event = std::move(queue_.front());
    queue_.pop_front();
    if (std::find(abandoned_.begin(), abandoned_.end(), event.handle) != abandoned_.end()) continue;
    auto sink = sinks_.find(event.callback);
    if (sink == sinks_.end()) continue;
    current_ = event.packet;
    sink->second(event.name);
    ++delivered;
  }
  return delivered;
}

}  // namespace korve::testing
