#include "cli/user_info.h"

#include <cstring>

namespace pw::cli {

std::string user_id(const UserInfoRecord& record) {
  return std::string(record.user_id, strnlen(record.user_id, sizeof record.user_id));
}

bool is_administrator(const UserInfoRecord& record) {
  unsigned flags = record.flags[0] | (record.flags[1] << 8);
  return (flags & 1u) != 0;
}

std::string whoami_line(const UserInfoRecord& record) {
  return user_id(record) + "\t" + (is_administrator(record) ? "administrator" : "user");
}

}  // namespace pw::cli
