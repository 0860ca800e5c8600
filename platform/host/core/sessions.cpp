#include "core/sessions.h"

#include "core/module_registry.h"
#include "penwright/base/log.h"

namespace pw::host {

Expected<std::shared_ptr<Session>, HostError> Sessions::open(std::string_view user_id,
                                                             const ModuleRegistry& modules) {
  note_user_commits();
  auto account = users_->find(user_id);
  if (!account) return unexpected(HostError{account.error().message});
  auto session = std::make_shared<Session>();
  session->id_ = next_session_++;
  session->account_ = std::move(*account);
  session->accounts_seen_ = accounts_generation_;
  for (const auto& module : modules.modules())
    session->areas_.emplace_back(module.user_area_size, static_cast<unsigned char>(0));
  return session;
}

void Sessions::close(Session& session) {
  session.open_ = false;
}

// Every commit to the user database (ours or the command line's) starts a new generation of
// accounts; telling one costs a look at shared memory, no system call.
void Sessions::note_user_commits() {
  if (!users_watch_.changed_since_mark()) return;
  ++accounts_generation_;
  users_watch_.mark(users_->connection());
}

AccountCheck Sessions::check(Session& session) {
  note_user_commits();
  if (session.accounts_seen_ == accounts_generation_) return AccountCheck::current;
  auto account = users_->find(session.user_id());
  if (!account) {
    // Only an account that is gone ends the session; a database that cannot be read now is
    // asked again at the next request.
    if (account.error().kind != UserError::Kind::not_found) return AccountCheck::current;
    log::info("the account " + session.user_id() + " was removed; its session ends");
    return AccountCheck::removed;
  }
  if (account->password_stamp != session.account_.password_stamp) {
    log::info("the password of " + session.user_id() + " was changed; its session ends");
    return AccountCheck::password_changed;
  }
  session.account_ = std::move(*account);
  session.accounts_seen_ = accounts_generation_;
  return AccountCheck::current;
}

}  // namespace pw::host
