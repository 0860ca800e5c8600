/*
 * Admits, starts and retires password checks by counts kept per address and per account. add()
 * queues a ticket under its address, start() moves tickets to running, checked() frees the thread
 * and tells the throttle the outcome, and answered() or cancel() gives back what the ticket held.
 * Between calls an address stands in turns_ exactly once while it has waiting tickets, and not at
 * all otherwise.
 */
#include "net/password_checks.h"

#include <algorithm>

namespace pw::host::net {

bool PasswordChecks::add(Ticket ticket, const std::string& address, const std::string& account,
                         Clock::time_point now) {
  std::string folded = LoginThrottle::fold_case(account);
  auto at_address = addresses_.find(address);
  auto at_account = accounts_.find(folded);
  // The total and address limits hold regardless; an account at its limit is refused only while
  // the throttle also slows it.
  if (checks_.size() >= limits_.total ||
      (at_address != addresses_.end() && at_address->second.held() >= limits_.per_address) ||
      (at_account != accounts_.end() && at_account->second.held >= limits_.per_account &&
       throttle_.slows_account(folded, now)))
    return false;
  Address& queue = addresses_[address];
  if (queue.waiting.empty()) turns_.push_back(address);
  queue.waiting.push_back(ticket);
  ++accounts_[folded].held;
  checks_[ticket] = Check{address, std::move(folded), State::waiting};
  return true;
}

std::vector<PasswordChecks::Ticket> PasswordChecks::start(Clock::time_point now) {
  std::vector<Ticket> started;
  next_start_.reset();
  // Each address in turn offers its first waiting check; one that starts sends its address
  // to the back. A round in which nothing starts ends it.
  bool progress = true;
  while (progress && running_ < limits_.parallel) {
    progress = false;
    // The count n is taken as the round begins, so an address sent to the back is not asked twice
    // in it. With parallel 2, tickets 1 and 2 from A and 3 from B start as 1, 3 if the throttle
    // allows; 2 stays queued.
    for (std::size_t n = turns_.size(); n > 0 && running_ < limits_.parallel; --n) {
      std::string address = std::move(turns_.front());
      turns_.pop_front();
      Address& queue = addresses_[address];
      Ticket first = queue.waiting.front();
      Check& check = checks_[first];
      if (may_start(check, queue, now)) {
        begin(first, check, queue);
        started.push_back(first);
        progress = true;
      }
      if (!queue.waiting.empty()) turns_.push_back(std::move(address));
    }
  }
  return started;
}

bool PasswordChecks::may_start(const Check& check, const Address& address, Clock::time_point now) {
  // Neither this refusal nor the account's below sets next_start_; answered() is what lowers
  // under_way.
  if (address.under_way > 0 && throttle_.slows_address(check.address, now)) return false;
  const Account& account = accounts_[check.account];
  if (account.under_way > 0 && throttle_.slows_account(check.account, now)) return false;
  auto wait = throttle_.account_wait(check.account, now);
  if (wait <= Clock::duration::zero()) return true;
  if (!next_start_ || now + wait < *next_start_) next_start_ = now + wait;
  return false;
}

void PasswordChecks::begin(Ticket ticket, Check& check, Address& address) {
  address.waiting.erase(std::find(address.waiting.begin(), address.waiting.end(), ticket));
  ++address.under_way;
  ++accounts_[check.account].under_way;
  check.state = State::running;
  ++running_;
}

std::chrono::milliseconds PasswordChecks::checked(Ticket ticket, bool ok, Clock::time_point now) {
  auto it = checks_.find(ticket);
  if (it == checks_.end() || it->second.state != State::running)
    return std::chrono::milliseconds{0};
  it->second.state = State::answering;
  --running_;
  if (ok) {
    throttle_.note_success(it->second.account);
    return std::chrono::milliseconds{0};
  }
  return throttle_.note_failure(it->second.account, it->second.address, now);
}

void PasswordChecks::answered(Ticket ticket) {
  auto it = checks_.find(ticket);
  if (it == checks_.end() || it->second.state == State::waiting) return;
  // A check answered while still running gives its thread's place back here; a later checked()
  // finds no ticket, so running_ is not lowered twice.
  if (it->second.state == State::running) --running_;
  --addresses_[it->second.address].under_way;
  --accounts_[it->second.account].under_way;
  release(it);
}

bool PasswordChecks::cancel(Ticket ticket) {
  auto it = checks_.find(ticket);
  if (it == checks_.end() || it->second.state != State::waiting) return false;
  Address& queue = addresses_[it->second.address];
  queue.waiting.erase(std::find(queue.waiting.begin(), queue.waiting.end(), ticket));
  // start() reads the front of the queue of each address it takes from turns_, so an emptied queue
  // must leave turns_.
  if (queue.waiting.empty())
    turns_.erase(std::find(turns_.begin(), turns_.end(), it->second.address));
  release(it);
  return true;
}

// What the check held at its address and account goes; so do their entries once empty.
void PasswordChecks::release(std::map<Ticket, Check>::iterator it) {
  // The caller has already taken the ticket out of the address's queue or count; the account's
  // held falls only here. The check is erased last because both lookups read its strings.
  auto address = addresses_.find(it->second.address);
  if (address != addresses_.end() && address->second.held() == 0) addresses_.erase(address);
  auto account = accounts_.find(it->second.account);
  if (account != accounts_.end() && --account->second.held == 0) accounts_.erase(account);
  checks_.erase(it);
}

std::size_t PasswordChecks::waiting() const {
  return static_cast<std::size_t>(std::count_if(checks_.begin(), checks_.end(), [](const auto& c) {
    return c.second.state == State::waiting;
  }));
}

}  // namespace pw::host::net
