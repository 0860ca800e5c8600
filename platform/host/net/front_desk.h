// What the host does for its sessions besides calling the module: the logins (password checks,
// tokens, the throttle), the bound on each user's sessions, and the requests the host answers
// itself (the user information record, the settings records of client programs, remembered
// directories), with the check that a session's account is still as it logged in. It runs on
// a loop of its own, with its own connection to the user database, so that none of it waits
// for the module thread and the module thread never waits for it.
//
// Its calls may be made from any thread: each is queued onto the desk's loop, and its verdict
// is handed to a callback there, which passes it on to the caller's own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/account_watch.h"
#include "core/host.h"
#include "net/authenticator.h"
#include "net/batch_queue.h"
#include "net/server_error.h"
#include "penwright/channel/messages.h"

namespace pw::host::net {

class FrontDesk {
 public:
  // One session as the desk knows it. The session holds it; only the desk's loop reads or
  // changes it.
  struct Seat {
    Authenticator::Ticket check = 0;  // the password check of the login under way
    bool waiting = false;             // for the verdict of a login
    bool ended = false;
    std::string user;  // counted among this user's sessions
    UserAccount account;
    std::uint64_t generation = 0;  // when `account` was read
  };

  struct LoginVerdict {
    enum class Kind { ok, failed, busy, too_many_sessions };
    Kind kind = Kind::failed;
    std::string user;            // ok, too_many_sessions: the account's id as the host keeps it
    std::string token;           // ok: issued when the login asked to be remembered
    std::string password_stamp;  // ok: the account's, as it logged in
  };

  struct RequestVerdict {
    AccountCheck account = AccountCheck::current;  // not current: no answer, the session ends
    Answer answer;
  };

  // `queue` brings jobs to `loop`, which runs the desk. The password checks go to `off_loop`,
  // `parallel` at a time; `check` as for Authenticator.
  static Expected<std::unique_ptr<FrontDesk>, ServerError> open(
      Host& host, BatchQueue& queue, Authenticator::OffLoop off_loop, std::size_t parallel,
      Authenticator::PasswordCheck check = {});
  ~FrontDesk();
  FrontDesk(const FrontDesk&) = delete;
  FrontDesk& operator=(const FrontDesk&) = delete;

  // Checks `login`; `done` is called once on the desk's loop, unless drop_login() comes first.
  // After stop() every login fails at once.
  void login(std::shared_ptr<Seat> seat, channel::Login login, std::string address,
             std::function<void(LoginVerdict)> done);
  // The login's verdict is no longer waited for (its connection went, or gave up).
  void drop_login(std::shared_ptr<Seat> seat);
  // A host request of a logged-in session; `done` is called once, on the desk's loop.
  void request(std::shared_ptr<Seat> seat, channel::RequestMessage request,
               std::function<void(RequestVerdict)> done);
  // Revokes the token a session logged in with or was given.
  void forget(std::string token);
  // The session has ended: it no longer counts among its user's.
  void leave(std::shared_ptr<Seat> seat);
  // The host stops: every login not yet answered is answered now, as failed.
  void stop();

 private:
  FrontDesk(Host& host, BatchQueue& queue, std::unique_ptr<UserStore> users,
            Authenticator::OffLoop off_loop, std::size_t parallel,
            Authenticator::PasswordCheck check);
  void checked(const std::shared_ptr<Seat>& seat, LoginOutcome outcome,
               const std::function<void(LoginVerdict)>& done);
  void stop_waiting(Seat& seat);

  BatchQueue& queue_;
  HostLimits limits_;
  std::unique_ptr<UserStore> users_;
  AccountWatch accounts_;
  std::shared_ptr<Authenticator> logins_;
  bool stopped_ = false;
  // The sessions logged in, by the account's id as the host keeps it.
  std::map<std::string, std::size_t, std::less<>> sessions_per_user_;
};

}  // namespace pw::host::net
