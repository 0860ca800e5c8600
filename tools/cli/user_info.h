// The host's user information record ("su:userinfo"): 305 bytes, of which the command line
// reads the user id and the administrator flag.
#pragma once

#include <cstddef>
#include <string>

namespace pw::cli {

struct UserInfoRecord {
  char user_id[29];  // zero-terminated unless it fills the field
  unsigned char other_fields[274];
  unsigned char flags[2];  // little-endian; bit 0: administrator
};
static_assert(offsetof(UserInfoRecord, user_id) == 0);
static_assert(offsetof(UserInfoRecord, other_fields) == 29);
static_assert(offsetof(UserInfoRecord, flags) == 303);
static_assert(sizeof(UserInfoRecord) == 305);

std::string user_id(const UserInfoRecord& record);
bool is_administrator(const UserInfoRecord& record);
// "sysop\tadministrator" or "alice\tuser".
std::string whoami_line(const UserInfoRecord& record);

}  // namespace pw::cli
