// The user information record that "su:userinfo" answers: the logged-in account's record as
// client programs read it. The host fills only the user id and the administrator flag;
// every other byte is zero.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pw::host::net {

struct UserInfoRecord {
  // A 29-byte id fills the field; the zero byte that follows (the next field is always zero)
  // still ends it.
  char user_id[29];
  unsigned char unused[274];  // the account's other fields, which the host does not keep
  unsigned char flags[2];     // little-endian; bit 0: administrator
};

static_assert(offsetof(UserInfoRecord, user_id) == 0);
static_assert(offsetof(UserInfoRecord, unused) == 29);
static_assert(offsetof(UserInfoRecord, flags) == 303);
static_assert(sizeof(UserInfoRecord) == 305);

inline std::string user_info_record(std::string_view user_id, bool administrator) {
  UserInfoRecord record{};
  std::memcpy(record.user_id, user_id.data(), std::min(user_id.size(), sizeof record.user_id));
  record.flags[0] = administrator ? 1 : 0;
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

}  // namespace pw::host::net
