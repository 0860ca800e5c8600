// The host: loads its modules, keeps their registrations, record files, option files and
// per-user work areas, and serves users' requests to them on its one event loop.
//
// Every call into a module happens on the thread that runs loop(), one at a time, each to
// completion. A request's answer reaches its handler once the changes of the module call
// that made it are committed.
#pragma once

#include <asio/io_context.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/dates.h"
#include "core/host_limits.h"
#include "drives/drives.h"
#include "penwright/base/expected.h"
#include "penwright/channel/request_text.h"
#include "users/user_store.h"

namespace pw::host {

struct HostError {
  std::string message;
};

using ConsoleSink = std::function<void(std::string_view summary, std::string_view detail)>;

struct HostOptions {
  std::filesystem::path data_dir;
  ConsoleSink console;                 // where console lines go; none: dropped
  std::shared_ptr<const Clock> clock;  // none: the system clock
};

enum class RequestKind { query, put };

struct Answer {
  enum class Kind { reply, file, ok, reject };
  Kind kind = Kind::reject;
  std::string tag;             // the reply tag (reply and file)
  std::string text;            // reply text, put answer, or the server path of the file
  std::filesystem::path file;  // kind file: the host file to send
};

using AnswerHandler = std::function<void(const Answer&)>;

class FileReceiver;

// The client's side of a store: delivers the file into a receiver once the module has
// accepted the store, then calls done(true) when all of it arrived, done(false) otherwise.
// done must be called on the host's loop.
class UploadSource {
 public:
  virtual ~UploadSource() = default;
  // The size the client announced for the file.
  virtual std::uint64_t size() const = 0;
  virtual void start(std::shared_ptr<FileReceiver> receiver, std::function<void(bool ok)> done) = 0;
};

struct Request {
  std::string app;  // the application it is addressed to
  RequestKind kind = RequestKind::query;
  std::string tag;   // at most 39 characters travel
  std::string text;  // as the client wrote it, with its option list
  std::string data;  // the data block of a put
  std::shared_ptr<UploadSource> upload;
};

// A user's connection to the host: the account and the module's work areas.
class Session {
 public:
  const std::string& user_id() const { return account_.id; }
  const UserAccount& account() const { return account_; }
  std::uint32_t id() const { return id_; }
  bool is_open() const { return open_; }

 private:
  friend class Sessions;
  friend class RequestServices;
  std::uint32_t id_ = 0;
  bool open_ = true;  // beside the id: every request reads both
  UserAccount account_;
  std::uint64_t accounts_seen_ = 0;  // the user database's generation account_ was read in
  std::vector<std::vector<unsigned char>> areas_;  // one per module
};

enum class AccountCheck { current, removed, password_changed };

class HostState;

class Host {
 public:
  // Reads the data directory, loads and initialises the modules and calls their late hooks.
  static Expected<std::unique_ptr<Host>, HostError> open(HostOptions options);
  // Calls the modules' shutdown routines (if shutdown() has not) and closes everything.
  ~Host();

  void shutdown();

  asio::io_context& loop();
  UserStore& users();
  const Drives& drives() const;
  // The limits of host.conf.
  const HostLimits& limits() const;
  const std::filesystem::path& data_dir() const;

  Expected<std::shared_ptr<Session>, HostError> open_session(std::string_view user_id);
  // Pending work of the session (listing steps, uploads) is dropped, and no answer of its
  // reaches its handler from now on.
  void close_session(Session& session);
  // Whether the session may still be served: not when its account was removed or its
  // password changed (by the host's command line meanwhile), as whoever logged in may be the
  // reason for the change. Else its account is as the user database has it now.
  AccountCheck check_account(Session& session);

  // Serves a request; `on_answer` is called exactly once, on the loop (possibly before submit
  // returns).
  // It takes the request's data and upload; its other texts are only read, and stay the
  // caller's to let go where it likes (a session hands them back to the thread that made
  // them, which frees them fastest).
  void submit(const std::shared_ptr<Session>& session, Request&& request, AnswerHandler on_answer);

  // The depth of the record file selection stack between module calls (0 when balanced).
  std::size_t selection_depth() const;
  // What the modules did with the host that no answer shows: the display name a module
  // registered, the record files closed (in order), the texts passed to the late-hook
  // operation.
  std::string display_name(std::string_view module) const;
  // The names of the applications the modules registered, in load order.
  std::vector<std::string> applications() const;
  std::vector<std::string> closed_record_files() const;
  std::vector<std::string> late_hook_texts() const;

 private:
  explicit Host(std::unique_ptr<HostState> state);
  std::unique_ptr<HostState> state_;
};

// How the host reads a request text (prefix, option list, the module's text).
using pw::channel::parse_request_text;
using pw::channel::request_tag;
using pw::channel::RequestText;

}  // namespace pw::host
