// Tells whether an account read earlier is still as the user database has it, at the cost of
// a look at shared memory while nothing was committed to the database: every commit to it
// (this connection's or another's, the host's command line included) starts a new generation
// of accounts, and only an account read in an older generation is read again.
//
// One watch belongs to one connection to the user database and to the thread that uses it.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/host.h"
#include "records/commit_watch.h"

namespace pw::host {

class AccountWatch {
 public:
  explicit AccountWatch(UserStore& users) : users_(users) {}

  // The account as the database has it now; `generation` is set to the generation it was
  // read in.
  UserResult<UserAccount> read(std::string_view user_id, std::uint64_t& generation);
  // Whether `account`, read in `generation`, may still be served. A current one is brought up
  // to date (both arguments).
  AccountCheck check(UserAccount& account, std::uint64_t& generation);

 private:
  void note_commits();

  UserStore& users_;
  CommitWatch watch_;
  std::uint64_t generation_ = 0;
};

}  // namespace pw::host
