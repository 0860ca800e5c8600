// A client library whose answers a test sets, for the failures a real host cannot be made to
// give on cue (no home folder, a connection that only works after asking, a refused record).
// Events are queued and delivered like the real library's: through the waker and
// dispatch_events, dropped at delivery once their request is abandoned.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "penwright/clientlib/library.h"

namespace korve::testing {

class FakeLibrary : public pw::clientlib::ClientLibrary {
 public:
  using Handle = pw::clientlib::RequestHandle;
  struct Packet {
    std::string name;
    std::string text;
  };

  // What the test sets.
  std::string home;
  int regapp_result = 1;
  bool connected = false;
  bool connect_succeeds = false;
  std::string error_text;
  std::map<std::string, std::string> records;           // sreadpk: request -> record bytes
  std::map<std::string, std::string> replies;           // sreadpkv and readpk: request -> reply
  std::map<std::string, std::vector<Packet>> listings;  // rgtdpk: first request -> entries
  bool deliver_at_once = true;                          // false: events wait until Deliver()

  // What the test reads.
  std::vector<std::string> calls;              // every call, as "name argument"
  std::map<std::string, std::string> written;  // record writes: request -> bytes
  int most_asked = 0;
  pw::clientlib::CallbackHandle callback_asked = 0;

  int regapp(const std::string& app, pw::clientlib::CallbackHandle callback) override;
  void unrapp() override { calls.push_back("unrapp"); }
  void freeup() override;
  int Connected() override { return connected ? 1 : 0; }
  int connect(const std::string& profile) override;
  int connect_to(const pw::clientlib::Profile& profile) override { return connect(profile.name); }
  std::string homedir() override { return home; }
  int sreadpk(const std::string& text, int size, void* buffer) override;
  std::string sreadpkv(const std::string& text) override;
  std::string swrtdpkv(const std::string& text, int size, const void* data) override;
  Handle readpk(const std::string& text, pw::clientlib::CallbackHandle callback) override;
  Handle rgtdpk(const std::string& text, const std::string& tag, int most,
                pw::clientlib::CallbackHandle callback) override;
  void abodpk(Handle handle) override;
  std::string namdpk() override { return current_.name; }
  std::string cbkrspv() override { return current_.text; }
  int samepato(const std::string& word, const std::string& packet_name) override;
  std::string fnpart(const std::string& path) override;
  std::string pppart(const std::string& path) override;
  [[noreturn]] void rterr(int value, const std::string& message) override;
  void set_callback_sink(pw::clientlib::CallbackHandle callback,
                         pw::clientlib::CallbackSink sink) override;
  void remove_callback_sink(pw::clientlib::CallbackHandle callback) override;
  void set_event_waker(std::function<void()> waker) override { waker_ = std::move(waker); }
  std::size_t dispatch_events() override;
  bool wait_for_events(std::chrono::milliseconds) override { return !queue_.empty(); }
  void set_login_prompt(pw::clientlib::LoginPrompt prompt) override { login_ = std::move(prompt); }
  void set_trust_prompt(pw::clientlib::TrustPrompt prompt) override { trust_ = std::move(prompt); }
  void set_progress_callback(pw::clientlib::ProgressCallback) override {}
  std::string last_error() override { return error_text; }

  // Queues an event as the host would send it, for a request of `handle`.
  void Queue(Handle handle, const std::string& event, Packet packet);
  // Wakes the program for the queued events (when deliver_at_once is false).
  void Deliver();
  bool HasWaker() const { return static_cast<bool>(waker_); }
  std::size_t Queued() const { return queue_.size(); }

 private:
  struct Event {
    Handle handle;
    pw::clientlib::CallbackHandle callback;
    std::string name;
    Packet packet;
  };
  Handle Next() { return ++last_handle_; }

  std::deque<Event> queue_;
  std::map<pw::clientlib::CallbackHandle, pw::clientlib::CallbackSink> sinks_;
  std::vector<Handle> abandoned_;
  std::function<void()> waker_;
  pw::clientlib::LoginPrompt login_;
  pw::clientlib::TrustPrompt trust_;
  pw::clientlib::CallbackHandle registered_ = 0;
  Handle last_handle_ = 0;
  Packet current_;
};

}  // namespace korve::testing
