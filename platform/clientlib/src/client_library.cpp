/*
 * Carries out the client library's calls by handing small functions to the connection, where they
 * run against its ClientProtocol. A blocking call goes through run_call(), which waits until the
 * request ends and keeps its error for last_error(). An asynchronous one goes through
 * start_async(), which returns a handle at once and leaves the results to the event queue. Handles
 * are the program's names for requests, serials those of the protocol and the queue, and handles_
 * maps one to the other. mutex_ guards the state that threads share; connection(), set_error() and
 * failed() lock it themselves, so they must be called without it held.
 */
#include "client_library.h"

#include <algorithm>
#include <cstring>

#include "paths.h"
#include "request_text.h"
#include "upload.h"
#include "waiter.h"

namespace pw::clientlib {
namespace {

using Kind = channel::RequestMessage::Kind;

const char* const kNotConnected = "Not connected to the host";
// In bytes. The error text in regapp() spells this limit out, so the two must change together.
constexpr std::size_t kMaxApp = 8;
constexpr std::size_t kMaxTag = 39;

// A negative size reads up to the terminating zero, any other size takes exactly that many bytes,
// zeros included: "a\0b" gives "a" with -1 and all three bytes with 3. A null pointer gives an
// empty string whatever the size.
std::string data_text(int size, const void* data) {
  if (data == nullptr) return {};
  const char* bytes = static_cast<const char*>(data);
  return size < 0 ? std::string(bytes) : std::string(bytes, static_cast<std::size_t>(size));
}

}  // namespace

// The parameter is moved from at once, so the later initializers read settings_. Members are
// initialized in the order the class declares them: settings_ must come before config_dir_, and
// config_dir_ before connector_ and tokens_.
Library::Library(Settings settings)
    : settings_(std::move(settings)),
      config_dir_(config_folder(settings_.config_dir)),
      connector_(config_dir_, settings_, events_),
      tokens_(config_dir_) {
  // A listing's host may send more entries as the program takes them.
  events_.set_taken_observer([this](Serial serial, std::size_t count) {
    if (auto c = connection())
      c->post([serial, count](ClientProtocol& p, TimePoint now) { p.taken(serial, count, now); });
  });
}

Library::~Library() {
  freeup();
}

// ---- registration and connection ----------------------------------------------------------

int Library::regapp(const std::string& app, CallbackHandle callback) {
  // A refused name changes nothing: an earlier registration and its connection stay as they were.
  if (app.empty() || app.size() > kMaxApp) {
    set_error("The application name must have 1 to 8 characters");
    return 0;
  }
  {
    MutexLock lock(mutex_);
    app_ = app;
    app_callback_ = callback;
  }
  // A program that was remembered needs no question to be connected.
  if (!Connected() && tokens_.load(kDefaultProfile)) {
    if (auto profile = ProfileStore(config_dir_).load(kDefaultProfile)) open(*profile, false);
  }
  // Registered even if the connect above failed; open() has then left the reason for last_error(),
  // and Connected() tells the two cases apart.
  return 1;
}

// Asynchronous requests live only while the program is registered: those still running end
// here, and nothing of them is delivered any more, not even what is queued.
void Library::unrapp() {
  std::map<RequestHandle, Serial> running;
  {
    MutexLock lock(mutex_);
    app_callback_ = 0;
    // Emptied under the lock but abandoned after it, because abandon() reaches connection(), which
    // takes the same mutex. The connection itself stays open.
    running.swap(handles_);
  }
  for (const auto& [handle, serial] : running) abandon(serial);
}

// The connection goes first: if the queue were cleared before, a session still running could queue
// more events after the clear. The application name is kept, so the program can connect again
// without a new regapp().
void Library::freeup() {
  close_connection();
  events_.clear();
  MutexLock lock(mutex_);
  handles_.clear();
}

int Library::Connected() {
  auto c = connection();
  return c && c->ready() ? 1 : 0;
}

int Library::connect(const std::string& name) {
  auto profile = ProfileStore(config_dir_).load(name);
  if (!profile) {
    // Fails before open() is reached, so a bad profile name leaves the present connection
    // untouched.
    set_error(profile.error().message);
    return 0;
  }
  return open(*profile, true);
}

int Library::connect_to(const Profile& profile) {
  return open(profile, true);
}

void Library::cancel_connect() {
  // Without a connect under way the flag must stay down, or it would end the next connect before
  // its time.
  if (connecting_ > 0) connect_cancelled_ = true;
}

void Library::set_connect_observer(ConnectObserver observer) {
  MutexLock lock(mutex_);
  connect_observer_ = std::move(observer);
}

// Returns 1 with the new connection in place, or 0 with the reason in last_error_. The old session
// is gone in either case.
int Library::open(const Profile& profile, bool may_ask) {
  // The old session ends without "Session shutdown": the program asked for a new one.
  close_connection();
  ConnectOptions options;
  {
    MutexLock lock(mutex_);
    // Copied so that the prompts can run without the mutex: they may wait for a person, and may
    // call back into the library. A prompt set during a connect counts from the next one.
    options.login_prompt = login_prompt_;
    options.trust_prompt = trust_prompt_;
    options.observer = connect_observer_;
  }
  options.may_ask = may_ask;
  // A pointer, not a value: cancel_connect() raises the flag from another thread while connect()
  // below is still busy.
  options.cancelled = &connect_cancelled_;
  ++connecting_;
  ConnectOutcome outcome = connector_.connect(profile, options);
  // The last connect under way takes the cancel with it; the next one starts afresh.
  if (--connecting_ == 0) connect_cancelled_ = false;
  if (!outcome.connection) {
    set_error(outcome.error);
    return 0;
  }
  MutexLock lock(mutex_);
  connection_ = std::move(outcome.connection);
  // The profile of the outcome rather than the argument, since the person may have changed it at
  // the prompt. forget_token() takes the name of the stored token from it.
  profile_ = outcome.profile;
  remembered_ = outcome.with_token;
  // Cleared directly, as set_error() would lock the mutex already held here.
  last_error_.clear();
  return 1;
}

bool Library::remembered() {
  {
    MutexLock lock(mutex_);
    if (!remembered_) return false;
  }
  // remembered_ stays set when a connection is lost, so it counts only together with a ready one.
  return Connected() != 0;
}

int Library::forget_token() {
  auto c = connection();
  std::string profile;
  {
    MutexLock lock(mutex_);
    profile = profile_.name;
    remembered_ = false;
  }
  // The local token goes even when there is no connection to tell the host through; the 0 returned
  // then concerns the host alone.
  tokens_.remove(profile);
  if (!c || !c->ready()) return 0;
  c->post([](ClientProtocol& p, TimePoint) { p.forget_token(); });
  return 1;
}

std::string Library::homedir() {
  std::filesystem::path home = data_folder(settings_.home_dir);
  std::error_code ec;
  // create_directories() also returns false for a folder that already exists, so false is a
  // failure only together with an error code.
  if (home.empty() || (!std::filesystem::create_directories(home, ec) && ec)) {
    set_error("Cannot make the home folder " + home.string() +
              (ec ? ": " + ec.message() : std::string()));
    return {};
  }
  return without_trailing_separator(home.string());
}

// ---- synchronous requests -----------------------------------------------------------------

Outgoing Library::outgoing(Kind kind, const std::string& text, std::string tag, std::string data) {
  Outgoing o;
  o.kind = kind;
  {
    MutexLock lock(mutex_);
    o.app = app_;
  }
  o.text = text;
  o.tag = std::move(tag);
  // A long tag is cut, not refused: of 45 bytes the first 39 are sent.
  if (o.tag.size() > kMaxTag) o.tag.resize(kMaxTag);
  o.data = std::move(data);
  return o;
}

CallResult Library::run_call(const CallStart& start, bool transfer) {
  auto c = connection();
  if (!c || !c->ready()) return failed(kNotConnected);
  // Blocking and asynchronous requests draw from one counter, so a serial cannot mean one of each.
  Serial serial = next_serial_++;
  auto waiter = std::make_shared<Waiter>();
  ProgressCallback progress;
  {
    MutexLock lock(mutex_);
    progress = progress_;
  }
  // A request and its answer pass no other thread: this one drives the connection until the
  // answer is in. A transfer is the exception. Its hand-overs are nothing beside its chunks,
  // but the chunks' buffers, freed on the program's main thread, would have the allocator
  // give their pages back and fault them in again for each chunk (a fetch ran a fifth
  // slower); on the I/O thread they are reused.
  auto driver = transfer ? Connection::Driver::io_thread : Connection::Driver::caller;
  Connection::Call call(*c, driver);
  CallHooks hooks = Waiter::hooks(waiter);
  // Only with a progress callback: without one, nothing below would ever send confirm_end(), and
  // the finished transfer would wait until it timed out.
  hooks.confirm_end = transfer && progress;
  call.start(
      [&start, serial, hooks](ClientProtocol& p, TimePoint now) { start(p, now, serial, hooks); });
  bool cancelled = false;
  for (;;) {
    // The full timeout starts again on each turn, so it limits the silence between two signs of
    // progress and not the whole transfer: with 60 seconds, a ten-minute fetch passes as long as
    // chunks keep coming.
    switch (call.wait(*waiter, settings_.timeout)) {
      case Waiter::Wake::done: {
        CallResult r = waiter->result();
        set_error(r.answered ? std::string() : r.error);
        return r;
      }
      case Waiter::Wake::progress: {
        Waiter::Progress p = waiter->last_progress();
        if (cancelled || !progress) break;
        // The callback may take its time (or ask a person): the connection goes on meanwhile.
        call.pause();
        bool go_on = progress(p.done, p.total);
        waiter->answered();
        call.resume();
        if (!go_on) {
          // The loop does not return here but waits for the request to end. Progress that still
          // arrives meanwhile is skipped, so the callback is not asked again after it said no.
          cancelled = true;
          c->post([serial](ClientProtocol& proto, TimePoint) { proto.cancel(serial); });
        } else if (p.done == p.total) {
          c->post(
              [serial](ClientProtocol& proto, TimePoint now) { proto.confirm_end(serial, now); });
        }
        break;
      }
      case Waiter::Wake::timed_out:
        // One overdue answer gives up the whole connection, not just this request.
        c->post([](ClientProtocol& p, TimePoint) { p.lose("The host did not answer in time"); });
        return failed("The host did not answer in time");
    }
  }
}

CallResult Library::query(const std::string& text) {
  // Decides the route: saf(f="a.txt"):getdoc G D has the local target a.txt and runs as a fetch,
  // on the I/O thread; sa:docinfo G D has none and runs as a plain call, driven by this thread.
  std::string local = fetch_target(text);
  Outgoing o = outgoing(Kind::query, text, request_tag(text), {});
  if (local.empty())
    return run_call([o](ClientProtocol& p, TimePoint now, Serial s, CallHooks h) {
      p.call(s, o, std::move(h), now);
    });
  return run_call([o, local](ClientProtocol& p, TimePoint now, Serial s,
                             CallHooks h) { p.fetch(s, o, local, std::move(h), now); },
                  true);
}

int Library::sreadpk(const std::string& text, int size, void* buffer) {
  if (size < 0 || (size > 0 && buffer == nullptr)) {
    set_error("No buffer for the reply");
    return 0;
  }
  CallResult r = query(text);
  if (!r.answered) return 0;
  auto n = static_cast<std::size_t>(size);
  // With size 8, the reply "OK" gives two bytes and six zeros. A reply of 8 bytes or more fills
  // the buffer, with no zero at the end, and what does not fit is dropped while the result is
  // still 1. Size 0 copies nothing and may come with a null buffer.
  std::size_t copied = std::min(n, r.text.size());
  if (n > 0) {
    std::memcpy(buffer, r.text.data(), copied);
    std::memset(static_cast<char*>(buffer) + copied, 0, n - copied);
  }
  return 1;
}

std::string Library::sreadpkv(const std::string& text) {
  CallResult r = query(text);
  // An accepted but empty reply looks like a rejection here; last_error() is empty only for the
  // accepted one.
  return r.answered ? r.text : std::string();
}

std::string Library::swrtdpkv(const std::string& text, int size, const void* data) {
  if (size < -1 || (size > 0 && data == nullptr)) {
    set_error("No data for the request");
    return {};
  }
  std::string block = data_text(size, data);
  CallResult r;
  if (is_store(text)) {
    auto upload = FileUpload::open(block);
    // failed() records the message and returns a result with empty text, which is the answer for a
    // rejection.
    if (!upload) return failed(upload.error().message).text;
    // The call is started once; the holder only lets the file travel in a copyable function.
    auto file = std::make_shared<std::unique_ptr<FileUpload>>(std::move(*upload));
    Outgoing o = outgoing(Kind::put, text, request_tag(text), {});
    r = run_call([o, file](ClientProtocol& p, TimePoint now, Serial s,
                           CallHooks h) { p.store(s, o, std::move(*file), std::move(h), now); },
                 true);
  } else {
    Outgoing o = outgoing(Kind::put, text, request_tag(text), std::move(block));
    r = run_call([o](ClientProtocol& p, TimePoint now, Serial s, CallHooks h) {
      p.call(s, o, std::move(h), now);
    });
  }
  return r.answered ? r.text : std::string();
}

// ---- asynchronous requests ----------------------------------------------------------------

RequestHandle Library::start_async(const AsyncStart& start) {
  auto c = connection();
  if (!c || !c->ready()) {
    set_error(kNotConnected);
    return -1;
  }
  Serial serial = next_serial_++;
  RequestHandle handle;
  {
    MutexLock lock(mutex_);
    // Handles are 16-bit and positive, so never -1; after 32767 they start again at 1.
    last_handle_ = static_cast<RequestHandle>(last_handle_ >= 32767 ? 1 : last_handle_ + 1);
    handle = last_handle_;
    handles_[handle] = serial;
  }
  // Must come before the post: the request may run on another thread and have events ready before
  // this function returns.
  events_.begin(serial);
  // start is captured by value because this function returns without waiting for it to run.
  c->post([start, serial](ClientProtocol& p, TimePoint now) { start(p, now, serial); });
  return handle;
}

RequestHandle Library::readpk(const std::string& text, CallbackHandle callback) {
  Outgoing o = outgoing(Kind::query, text, request_tag(text), {});
  return start_async(
      [o, callback](ClientProtocol& p, TimePoint now, Serial s) { p.read(s, o, callback, now); });
}

RequestHandle Library::rgtdpk(const std::string& text, const std::string& tag, int most,
                              CallbackHandle callback) {
  // Without a tag the request carries the one derived from its text, and a long one is cut by
  // outgoing(). list() below still gets the caller's tag as it was given, empty or long.
  Outgoing o = outgoing(Kind::query, text, tag.empty() ? request_tag(text) : tag, {});
  return start_async([o, tag, most, callback](ClientProtocol& p, TimePoint now, Serial s) {
    p.list(s, o, tag, most, callback, now);
  });
}

void Library::abodpk(RequestHandle handle) {
  Serial serial = 0;
  {
    MutexLock lock(mutex_);
    auto it = handles_.find(handle);
    // Unknown handles are ignored, so -1 from a failed start or a second abodpk() of the same
    // handle does no harm.
    if (it == handles_.end()) return;
    serial = it->second;
    handles_.erase(it);
  }
  abandon(serial);
}

void Library::abandon(Serial serial) {
  // The queue is told directly, on the caller's thread; the protocol learns of it later through
  // the post, and not at all when no connection is left.
  events_.abandon(serial);
  if (auto c = connection()) c->post([serial](ClientProtocol& p, TimePoint) { p.abandon(serial); });
}

std::string Library::namdpk() {
  return events_.packet_name();
}

std::string Library::cbkrspv() {
  return events_.packet_text();
}

// ---- helpers ------------------------------------------------------------------------------

int Library::samepato(const std::string& word, const std::string& packet_name) {
  return same_packet(word, packet_name) ? 1 : 0;
}

std::string Library::fnpart(const std::string& path) {
  return file_name_part(path);
}

std::string Library::pppart(const std::string& path) {
  return folder_part(path);
}

// Leaves last_error_ alone; the value and message travel only in the exception.
void Library::rterr(int value, const std::string& message) {
  throw LibraryError(value, message);
}

// ---- events and settings ------------------------------------------------------------------

void Library::set_callback_sink(CallbackHandle callback, CallbackSink sink) {
  events_.set_sink(callback, std::move(sink));
}

void Library::remove_callback_sink(CallbackHandle callback) {
  events_.remove_sink(callback);
}

void Library::set_event_waker(std::function<void()> waker) {
  events_.set_waker(std::move(waker));
}

std::size_t Library::dispatch_events() {
  return events_.dispatch();
}

bool Library::wait_for_events(std::chrono::milliseconds timeout) {
  return events_.wait(timeout);
}

void Library::set_login_prompt(LoginPrompt prompt) {
  MutexLock lock(mutex_);
  login_prompt_ = std::move(prompt);
}

void Library::set_trust_prompt(TrustPrompt prompt) {
  MutexLock lock(mutex_);
  trust_prompt_ = std::move(prompt);
}

void Library::set_progress_callback(ProgressCallback progress) {
  MutexLock lock(mutex_);
  progress_ = std::move(progress);
}

std::string Library::last_error() {
  MutexLock lock(mutex_);
  return last_error_;
}

void Library::set_error(std::string message) {
  MutexLock lock(mutex_);
  last_error_ = std::move(message);
}

CallResult Library::failed(std::string message) {
  // Copies the message first, as the next line moves it into the result.
  set_error(message);
  return {false, {}, std::move(message)};
}

// Null when there is no connection, so callers test it. The copy keeps the object alive for a
// caller even if another thread replaces or closes the connection meanwhile.
std::shared_ptr<Connection> Library::connection() {
  MutexLock lock(mutex_);
  return connection_;
}

// Closed here, not only let go: a call in another thread may still hold the connection, and
// nothing of the old session may reach the program once it has moved on.
void Library::close_connection() {
  std::shared_ptr<Connection> c;
  {
    MutexLock lock(mutex_);
    // The move leaves connection_ null under the lock, so other threads find no connection from
    // here on, and close() then runs without holding them up at the mutex.
    c = std::move(connection_);
  }
  if (c) c->close();
}

std::unique_ptr<ClientLibrary> make_library(Settings settings) {
  return std::make_unique<Library>(std::move(settings));
}

}  // namespace pw::clientlib
