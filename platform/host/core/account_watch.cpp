#include "core/account_watch.h"

#include "penwright/base/log.h"

namespace pw::host {

// A generation is noted before the account is read: a commit after the read starts a later
// one, so the account is read again.
void AccountWatch::note_commits() {
  if (!watch_.changed_since_mark()) return;
  ++generation_;
  watch_.mark(users_.connection());
}

UserResult<UserAccount> AccountWatch::read(std::string_view user_id, std::uint64_t& generation) {
  note_commits();
  generation = generation_;
  return users_.find(user_id);
}

AccountCheck AccountWatch::check(UserAccount& account, std::uint64_t& generation) {
  note_commits();
  if (generation == generation_) return AccountCheck::current;
  auto now = users_.find(account.id);
  if (!now) {
    // Only an account that is gone ends the session; a database that cannot be read now is
    // asked again at the next request.
    if (now.error().kind != UserError::Kind::not_found) return AccountCheck::current;
    log::info("the account " + account.id + " was removed; its session ends");
    return AccountCheck::removed;
  }
  if (now->password_stamp != account.password_stamp) {
    log::info("the password of " + account.id + " was changed; its session ends");
    return AccountCheck::password_changed;
  }
  account = std::move(*now);
  generation = generation_;
  return AccountCheck::current;
}

}  // namespace pw::host
