/*
 * Opens a session by reading the user's account and giving it a zeroed work area per module, in
 * registry order, so that a module's index finds its area.
 */
#include "core/sessions.h"

#include "core/module_registry.h"

namespace pw::host {

Expected<std::shared_ptr<Session>, HostError> Sessions::open(std::string_view user_id,
                                                             const ModuleRegistry& modules) {
  auto session = std::make_shared<Session>();
  auto account = accounts_.read(user_id, session->accounts_seen_);
  if (!account) return unexpected(HostError{account.error().message});
  // Numbered only once the account has been read, so a failed open uses up no id.
  session->id_ = next_session_++;
  session->account_ = std::move(*account);
  for (const auto& module : modules.modules())
    session->areas_.emplace_back(module.user_area_size, static_cast<unsigned char>(0));
  return session;
}

void Sessions::close(Session& session) {
  session.open_ = false;
}

AccountCheck Sessions::check(Session& session) {
  return accounts_.check(session.account_, session.accounts_seen_);
}

}  // namespace pw::host
