// The host's client library: the functions client programs call to reach a module of the
// host ("KORVEX") over the host's channel, with the results programs rely on.
//
// Synchronous calls (sreadpk, sreadpkv, swrtdpkv) block until their answer arrives or the
// request times out. Asynchronous reads and listings (readpk, rgtdpk) answer with events that
// the library queues for the callback sink registered under the request's callback handle; a
// program drains the queue on its own thread with dispatch_events(), either when the waker
// tells it that something is queued (a GUI posts that into its event loop) or in a loop of
// its own. Inside a sink, namdpk() and cbkrspv() describe the packet of the event. For
// "Session shutdown" the packet text says why the session ended, for a person, and the packet
// name is what the host said when it ended the session itself ("Session shutdown" when it
// stops in good order), empty when the connection was lost or timed out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "penwright/base/expected.h"
#include "penwright/base/ini_file.h"

namespace pw::clientlib {

using RequestHandle = std::int16_t;     // -1: no request
using CallbackHandle = std::uintptr_t;  // names a callback sink

inline constexpr const char* kDynapakReceived = "Dynapak received";
inline constexpr const char* kNoMoreDynapaks = "No more dynapaks";
inline constexpr const char* kSessionShutdown = "Session shutdown";
inline constexpr const char* kDefaultProfile = "DEFAULT";
// last_error() after a connect that the person called off at the login prompt.
inline constexpr const char* kLoginCancelled = "Login cancelled";
inline constexpr std::uint16_t kDefaultPort = 4573;

// What rterr() throws: an error the caller can catch.
class LibraryError : public std::runtime_error {
 public:
  LibraryError(int value, const std::string& message)
      : std::runtime_error(message), value_(value) {}
  int value() const { return value_; }

 private:
  int value_;
};

// A connection profile: where the host is, who logs in, and which certificate to trust (none:
// trust on first use, remembered in the known-hosts file).
struct Profile {
  std::string name = kDefaultProfile;
  std::string host = "127.0.0.1";
  std::uint16_t port = kDefaultPort;
  std::string user;
  std::filesystem::path certificate;
};

// Asked when a login needs a password (no stored token, or the token was refused).
struct LoginQuestion {
  Profile profile;       // as the last attempt used it: what the person typed last
  std::string problem;   // empty the first time; else why the last attempt failed
  bool refused = false;  // the host refused the last attempt's user id or password
};

struct LoginAnswer {
  std::string host;
  std::uint16_t port = kDefaultPort;
  std::string user;
  std::string password;
  bool remember = false;  // ask the host for a token, kept for this profile
};

using LoginPrompt = std::function<std::optional<LoginAnswer>(const LoginQuestion&)>;
// Asked the first time a host presents a certificate that no profile or known host names;
// `fingerprint` is the SHA-256 of the certificate, as "AB:CD:...". true: trust and remember.
using TrustPrompt = std::function<bool(const Profile&, const std::string& fingerprint)>;
// Progress of a file transfer; return false to cancel it.
using ProgressCallback = std::function<bool(std::uint64_t done, std::uint64_t total)>;
using CallbackSink = std::function<void(const std::string& event_name)>;
// Told, on the thread that connects, of each host a connect (or regapp) is about to reach.
using ConnectObserver = std::function<void(const Profile& profile)>;

struct Settings {
  // Profiles (profiles.ini), known hosts and tokens. Empty: $XDG_CONFIG_HOME/penwright, by
  // default ~/.config/penwright.
  std::filesystem::path config_dir;
  // What homedir() names, created when missing. Empty: $XDG_DATA_HOME/penwright, by default
  // ~/.local/share/penwright.
  std::filesystem::path home_dir;
  // A request that gets neither an answer nor transfer progress for this long fails as a
  // rejection would, and the connection counts as broken.
  std::chrono::milliseconds timeout{60000};
  std::string client_name = "penwright";
  // The login prompt lets the person change host and port (a log-on window): it is asked
  // again, with the reason, also after an attempt that could not reach the host (and not only
  // after a refused login), and when the stored token could not reach its host (the token is
  // then not sent; the person logs on with a password). false: as a terminal prompt needs.
  bool prompt_may_change_host = false;
};

class ClientLibrary {
 public:
  virtual ~ClientLibrary() = default;

  // Registers the program under an application name; with a stored token for the DEFAULT
  // profile it also connects, without asking anything. Non-zero: registered.
  virtual int regapp(const std::string& app, CallbackHandle callback) = 0;
  // Ends the registration, and with it the asynchronous requests still running: none of
  // their events is delivered any more, also none already queued.
  virtual void unrapp() = 0;
  // Closes the connection and drops every pending request and queued event.
  virtual void freeup() = 0;
  // 0: no connection to the host is open.
  virtual int Connected() = 0;
  // Opens a connection with the named profile (asking the login prompt when needed).
  // Non-zero: connected. last_error() says why not.
  virtual int connect(const std::string& profile) = 0;
  // Opens a connection with the given profile instead of one from the profiles file.
  virtual int connect_to(const Profile& profile) = 0;
  // Ends soon a connect (or regapp's connect) under way in another thread: it fails with
  // kLoginCancelled. Does nothing when none is under way.
  virtual void cancel_connect() {}
  virtual void set_connect_observer(ConnectObserver) {}
  virtual std::string homedir() = 0;

  // A query whose reply is copied into `buffer` (`size` bytes; the rest zero-filled).
  // Non-zero: the reply was copied.
  virtual int sreadpk(const std::string& text, int size, void* buffer) = 0;
  // A query; the reply text, empty when rejected. A fetch "saf(f=\"LOCAL\"):getdoc G D"
  // writes the file to LOCAL (safely: the old file stays until the whole file has arrived)
  // and answers LOCAL.
  virtual std::string sreadpkv(const std::string& text) = 0;
  // A put: `size` bytes of `data`, or with size -1 the text `data` points to. For
  // "saf:putdoc G D" the data is the local path of the file to send. The reply: "OK" when
  // accepted, empty when rejected.
  virtual std::string swrtdpkv(const std::string& text, int size, const void* data) = 0;
  // An asynchronous query: one "Dynapak received" (empty text when rejected).
  virtual RequestHandle readpk(const std::string& text, CallbackHandle callback) = 0;
  // A listing: one "Dynapak received" per entry, going on with "sa:" and each entry's reply
  // tag until the host rejects or `most` entries arrived, then "No more dynapaks" (whose
  // packet name is `tag`).
  virtual RequestHandle rgtdpk(const std::string& text, const std::string& tag, int most,
                               CallbackHandle callback) = 0;
  // No further events of that request, also none already queued.
  virtual void abodpk(RequestHandle handle) = 0;
  // The packet of the event being delivered: its name (the reply tag) and text.
  virtual std::string namdpk() = 0;
  virtual std::string cbkrspv() = 0;
  // Non-zero when a packet of that name answers a request with that command word
  // ("sa:doclist" and "doclist G1 D1").
  virtual int samepato(const std::string& word, const std::string& packet_name) = 0;
  // The file-name part and the folder part of a path ("\" or "/" separated).
  virtual std::string fnpart(const std::string& path) = 0;
  virtual std::string pppart(const std::string& path) = 0;
  // Reports an error: throws LibraryError.
  [[noreturn]] virtual void rterr(int value, const std::string& message) = 0;

  // How events reach the program.
  virtual void set_callback_sink(CallbackHandle callback, CallbackSink sink) = 0;
  virtual void remove_callback_sink(CallbackHandle callback) = 0;
  // Called on the library's own thread whenever an event is queued.
  virtual void set_event_waker(std::function<void()> waker) = 0;
  // Delivers the queued events on the caller's thread; returns how many.
  virtual std::size_t dispatch_events() = 0;
  // Waits until an event is queued or the time has passed; true when one is queued.
  virtual bool wait_for_events(std::chrono::milliseconds timeout) = 0;

  virtual void set_login_prompt(LoginPrompt prompt) = 0;
  virtual void set_trust_prompt(TrustPrompt prompt) = 0;
  virtual void set_progress_callback(ProgressCallback progress) = 0;
  // Why the last connect or request failed, for a person; empty when it did not.
  virtual std::string last_error() = 0;
  // Logging out for good: the host revokes the token this connection logged in with, and the
  // profile's stored token is deleted. Non-zero: the host was told.
  virtual int forget_token() { return 0; }
  // Whether the open connection's login is remembered: it logged in with the profile's
  // stored token, or the host gave one for a login that asked to be remembered and it is
  // stored now.
  virtual bool remembered() { return false; }
};

// The real library, over TLS to a host.
std::unique_ptr<ClientLibrary> make_library(Settings settings = {});

// A TCP port as a profile or a command line writes it: 1 to 65535, in decimal and nothing
// else.
std::optional<std::uint16_t> parse_port(std::string_view text);
// The profile `name` of the profiles file (profiles.ini) in the configuration folder
// `config_dir`, as connect() reads it: nullopt when the file has no such section. A file that
// cannot be read, or a bad port, is an error.
Expected<std::optional<Profile>, FileError> read_profile(const std::filesystem::path& config_dir,
                                                         const std::string& name);

}  // namespace pw::clientlib
