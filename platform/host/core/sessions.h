// Users' sessions with the host: opening one for an account, with a work area for each
// module, and telling at each request whether its account is still as it was when the session
// read it (the host's command line may change accounts while the host serves).
//
// The user database is fixed at construction. The rest is the module thread's.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/account_watch.h"
#include "core/host.h"

namespace pw::host {

class ModuleRegistry;

class Sessions {
 public:
  explicit Sessions(std::unique_ptr<UserStore> users)
      : users_(std::move(users)), accounts_(*users_) {}

  Expected<std::shared_ptr<Session>, HostError> open(std::string_view user_id,
                                                     const ModuleRegistry& modules);
  void close(Session& session);
  AccountCheck check(Session& session);
  UserStore& users() { return *users_; }

 private:
  std::unique_ptr<UserStore> users_;
  AccountWatch accounts_;
  std::uint32_t next_session_ = 1;
};

}  // namespace pw::host
