// The real library: one connection to a host at a time, its events queued for the program's
// callback sinks, synchronous calls waiting on the caller's thread.
//
// A program may call it from any thread. The settings, the configuration folder, the event
// queue, the connector and the token store are fixed at construction (the last three lock for
// themselves); mutex_ guards the rest. Nothing waits for the host with mutex_ held.
#pragma once

#include <atomic>
#include <map>
#include <memory>

#include "call_result.h"
#include "connection.h"
#include "connector.h"
#include "event_queue.h"
#include "penwright/base/mutex.h"
#include "penwright/clientlib/library.h"
#include "token_store.h"

namespace pw::clientlib {

class Library final : public ClientLibrary {
 public:
  explicit Library(Settings settings);
  ~Library() override;

  int regapp(const std::string& app, CallbackHandle callback) override;
  void unrapp() override;
  void freeup() override;
  int Connected() override;
  int connect(const std::string& profile) override;
  int connect_to(const Profile& profile) override;
  void cancel_connect() override;
  void set_connect_observer(ConnectObserver observer) override;
  std::string homedir() override;

  int sreadpk(const std::string& text, int size, void* buffer) override;
  std::string sreadpkv(const std::string& text) override;
  std::string swrtdpkv(const std::string& text, int size, const void* data) override;
  RequestHandle readpk(const std::string& text, CallbackHandle callback) override;
  RequestHandle rgtdpk(const std::string& text, const std::string& tag, int most,
                       CallbackHandle callback) override;
  void abodpk(RequestHandle handle) override;
  std::string namdpk() override;
  std::string cbkrspv() override;
  int samepato(const std::string& word, const std::string& packet_name) override;
  std::string fnpart(const std::string& path) override;
  std::string pppart(const std::string& path) override;
  [[noreturn]] void rterr(int value, const std::string& message) override;

  void set_callback_sink(CallbackHandle callback, CallbackSink sink) override;
  void remove_callback_sink(CallbackHandle callback) override;
  void set_event_waker(std::function<void()> waker) override;
  std::size_t dispatch_events() override;
  bool wait_for_events(std::chrono::milliseconds timeout) override;

  void set_login_prompt(LoginPrompt prompt) override;
  void set_trust_prompt(TrustPrompt prompt) override;
  void set_progress_callback(ProgressCallback progress) override;
  std::string last_error() override;
  int forget_token() override;
  bool remembered() override;

 private:
  using CallStart = std::function<void(ClientProtocol&, TimePoint, Serial, CallHooks)>;
  using AsyncStart = std::function<void(ClientProtocol&, TimePoint, Serial)>;

  int open(const Profile& profile, bool may_ask);
  // `transfer`: a fetch or store, driven by the I/O thread.
  CallResult run_call(const CallStart& start, bool transfer = false);
  CallResult query(const std::string& text);
  RequestHandle start_async(const AsyncStart& start);
  Outgoing outgoing(channel::RequestMessage::Kind kind, const std::string& text, std::string tag,
                    std::string data);
  std::shared_ptr<Connection> connection();
  void close_connection();
  // No further events of that request, also none already queued.
  void abandon(Serial serial);
  void set_error(std::string message);
  CallResult failed(std::string message);

  Settings settings_;
  std::filesystem::path config_dir_;
  EventQueue events_;
  Connector connector_;
  TokenStore tokens_;

  Mutex mutex_;
  std::shared_ptr<Connection> connection_ PW_GUARDED_BY(mutex_);
  Profile profile_ PW_GUARDED_BY(mutex_);
  bool remembered_ PW_GUARDED_BY(mutex_) = false;
  std::string app_ PW_GUARDED_BY(mutex_) = "KORVEX";
  CallbackHandle app_callback_ PW_GUARDED_BY(mutex_) = 0;
  LoginPrompt login_prompt_ PW_GUARDED_BY(mutex_);
  TrustPrompt trust_prompt_ PW_GUARDED_BY(mutex_);
  ConnectObserver connect_observer_ PW_GUARDED_BY(mutex_);
  ProgressCallback progress_ PW_GUARDED_BY(mutex_);
  std::string last_error_ PW_GUARDED_BY(mutex_);
  RequestHandle last_handle_ PW_GUARDED_BY(mutex_) = 0;
  std::map<RequestHandle, Serial> handles_ PW_GUARDED_BY(mutex_);
  std::atomic<Serial> next_serial_{1};
  // Connects under way, and whether another thread asked them to end.
  std::atomic<int> connecting_{0};
  std::atomic<bool> connect_cancelled_{false};
};

}  // namespace pw::clientlib
