/*
 * Joins a record's user id and role with a TAB.
 */
#include "cli/user_info.h"

namespace pw::cli {

std::string whoami_line(const UserInfoRecord& record) {
  return user_id(record) + "\t" + (is_administrator(record) ? "administrator" : "user");
}

}  // namespace pw::cli
