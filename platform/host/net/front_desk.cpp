/*
 * Queues every call as a job on the desk's loop, so seats, the session counts and the stop flag
 * need no lock. A login runs from login() through the authenticator to checked(), which reads the
 * account, applies the bound and fills in the seat. request() works only on a seat filled that
 * way, and leave() gives its place back. An empty user marks a seat that holds no place in the
 * counts.
 */
#include "net/front_desk.h"

#include "core/data_dir.h"
#include "net/host_requests.h"

namespace pw::host::net {

Expected<std::unique_ptr<FrontDesk>, ServerError> FrontDesk::open(
    Host& host, BatchQueue& queue, Authenticator::OffLoop off_loop, std::size_t parallel,
    Authenticator::PasswordCheck check) {
  auto users = UserStore::open(users_db_path(host.data_dir()));
  if (!users)
    return unexpected(ServerError{"cannot open the user database: " + users.error().message});
  // make_unique cannot reach the private constructor.
  return std::unique_ptr<FrontDesk>(new FrontDesk(host, queue, std::move(*users),
                                                  std::move(off_loop), parallel, std::move(check)));
}

// Members are built in their declared order: users_ and limits_ must stay declared ahead of
// accounts_ and logins_, which are made from them.
FrontDesk::FrontDesk(Host& host, BatchQueue& queue, std::unique_ptr<UserStore> users,
                     Authenticator::OffLoop off_loop, std::size_t parallel,
                     Authenticator::PasswordCheck check)
    : queue_(queue),
      limits_(host.limits()),
      users_(std::move(users)),
      accounts_(*users_),
      logins_(Authenticator::make(queue.loop(), *users_, std::move(off_loop),
                                  Authenticator::limits_of(limits_, parallel), std::move(check))) {}

FrontDesk::~FrontDesk() = default;

void FrontDesk::login(std::shared_ptr<Seat> seat, channel::Login login, std::string address,
                      std::function<void(LoginVerdict)> done) {
  queue_.push([this, seat = std::move(seat), login = std::move(login), address = std::move(address),
               done = std::move(done)]() mutable {
    if (seat->ended) return;
    if (stopped_) return done(LoginVerdict{});
    // Set before the check is asked for, since checked() discards a verdict for a seat that is not
    // waiting.
    seat->waiting = true;
    seat->check =
        logins_->check(login, address, [this, seat, done = std::move(done)](LoginOutcome outcome) {
          checked(seat, std::move(outcome), done);
        });
  });
}

// A user beyond the bound of sessions is refused; a session that logs in counts among its
// user's until it leaves.
void FrontDesk::checked(const std::shared_ptr<Seat>& seat, LoginOutcome outcome,
                        const std::function<void(LoginVerdict)>& done) {
  // The login was dropped or the session left while the check ran: nothing is counted and `done`
  // is not called.
  if (!seat->waiting || seat->ended) return;
  seat->waiting = false;
  seat->check = 0;
  LoginVerdict verdict;
  if (outcome.busy) verdict.kind = LoginVerdict::Kind::busy;
  if (outcome.ok) {
    auto account = accounts_.read(outcome.user, seat->generation);
    auto counted = sessions_per_user_.find(outcome.user);
    // With a bound of 3, a user with 2 sessions gets in and makes it 3; the next login is refused.
    std::size_t sessions = counted == sessions_per_user_.end() ? 0 : counted->second;
    if (!account) {
      verdict.kind = LoginVerdict::Kind::failed;
    } else if (sessions >= limits_.sessions_per_user) {
      verdict.kind = LoginVerdict::Kind::too_many_sessions;
      verdict.user = std::move(outcome.user);
    } else {
      // Counted and copied to the seat first, because the verdict below moves outcome.user away.
      ++sessions_per_user_[outcome.user];
      seat->user = outcome.user;
      seat->account = std::move(*account);
      verdict = {LoginVerdict::Kind::ok, std::move(outcome.user), std::move(outcome.token),
                 seat->account.password_stamp};
    }
  }
  done(std::move(verdict));
}

void FrontDesk::drop_login(std::shared_ptr<Seat> seat) {
  queue_.push([this, seat = std::move(seat)] { stop_waiting(*seat); });
}

// A password check not yet started is dropped; one under way is waited out without a verdict.
void FrontDesk::stop_waiting(Seat& seat) {
  // Clearing the flag makes a second call do nothing; a ticket of 0 means there is no check to
  // cancel.
  if (!std::exchange(seat.waiting, false)) return;
  if (auto ticket = std::exchange(seat.check, 0)) logins_->cancel(ticket);
}

void FrontDesk::request(std::shared_ptr<Seat> seat, channel::RequestMessage request,
                        std::function<void(RequestVerdict)> done) {
  queue_.push([this, seat = std::move(seat), request = std::move(request), done = std::move(done)] {
    if (seat->ended || seat->user.empty()) return;
    RequestVerdict verdict;
    // Checked before answering, so a request on an account that is no longer current neither reads
    // nor stores a record.
    verdict.account = accounts_.check(seat->account, seat->generation);
    if (verdict.account == AccountCheck::current)
      verdict.answer =
          answer_host_request(*users_, record_limits(limits_), seat->account.id, request);
    done(std::move(verdict));
  });
}

void FrontDesk::forget(std::string token) {
  queue_.push([this, token = std::move(token)] { logins_->forget(token); });
}

void FrontDesk::leave(std::shared_ptr<Seat> seat) {
  queue_.push([this, seat = std::move(seat)] {
    // A repeated leave() must not take the user's count down twice.
    if (std::exchange(seat->ended, true)) return;
    stop_waiting(*seat);
    if (seat->user.empty()) return;
    auto it = sessions_per_user_.find(seat->user);
    // A count of 2 becomes 1 and stays; 1 becomes 0 and its entry goes, so the map holds only
    // users with sessions.
    if (it != sessions_per_user_.end() && --it->second == 0) sessions_per_user_.erase(it);
  });
}

void FrontDesk::stop() {
  queue_.push([this] {
    stopped_ = true;
    logins_->stop();
  });
}

}  // namespace pw::host::net
