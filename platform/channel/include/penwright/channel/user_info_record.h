// The user information record that "su:userinfo" answers: the logged-in account's record as
// client programs read it, 305 bytes, byte for byte as the host sends it. The host fills only
// the user id and the administrator flag (every other byte is zero); client programs read
// those two, and name the other fields by their offsets.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pw::channel {

// The record's numbers are little-endian, and programs read it in place.
static_assert(std::endian::native == std::endian::little);

// Its 16-bit and 8-byte fields sit at odd offsets, so it is packed and its fields are read by
// value, never through references.
#pragma pack(push, 1)
struct UserInfoRecord {
  char userid[29];  // zero-terminated unless the id fills the field
  char text_29[9];
  char text_38[29];
  char text_67[29];
  char text_96[29];
  char text_125[29];
  char text_154[29];
  char text_183[15];
  std::int16_t word_198;
  std::int16_t word_200;
  std::int16_t word_202;
  std::int16_t word_204;
  std::int16_t word_206;
  char text_208[1];
  std::int16_t word_209;
  double real_211;
  char text_219[1];
  double real_220;
  double real_228;
  char text_236[15];
  char text_251[15];
  std::int16_t word_266;
  std::int32_t long_268;
  std::int32_t long_272;
  std::int32_t long_276;
  std::int16_t word_280;
  std::int16_t word_282;
  std::int16_t word_284;
  std::int32_t long_286;
  std::int32_t long_290;
  std::int32_t long_294;
  char text_298[1];
  std::int16_t word_299;
  std::int16_t word_301;
  std::uint16_t flags;  // bit 0: an administrator
};
#pragma pack(pop)

static_assert(offsetof(UserInfoRecord, userid) == 0);
static_assert(offsetof(UserInfoRecord, text_29) == 29);
static_assert(offsetof(UserInfoRecord, text_38) == 38);
static_assert(offsetof(UserInfoRecord, text_67) == 67);
static_assert(offsetof(UserInfoRecord, text_96) == 96);
static_assert(offsetof(UserInfoRecord, text_125) == 125);
static_assert(offsetof(UserInfoRecord, text_154) == 154);
static_assert(offsetof(UserInfoRecord, text_183) == 183);
static_assert(offsetof(UserInfoRecord, word_198) == 198);
static_assert(offsetof(UserInfoRecord, word_200) == 200);
static_assert(offsetof(UserInfoRecord, word_202) == 202);
static_assert(offsetof(UserInfoRecord, word_204) == 204);
static_assert(offsetof(UserInfoRecord, word_206) == 206);
static_assert(offsetof(UserInfoRecord, text_208) == 208);
static_assert(offsetof(UserInfoRecord, word_209) == 209);
static_assert(offsetof(UserInfoRecord, real_211) == 211);
static_assert(offsetof(UserInfoRecord, text_219) == 219);
static_assert(offsetof(UserInfoRecord, real_220) == 220);
static_assert(offsetof(UserInfoRecord, real_228) == 228);
static_assert(offsetof(UserInfoRecord, text_236) == 236);
static_assert(offsetof(UserInfoRecord, text_251) == 251);
static_assert(offsetof(UserInfoRecord, word_266) == 266);
static_assert(offsetof(UserInfoRecord, long_268) == 268);
static_assert(offsetof(UserInfoRecord, long_272) == 272);
static_assert(offsetof(UserInfoRecord, long_276) == 276);
static_assert(offsetof(UserInfoRecord, word_280) == 280);
static_assert(offsetof(UserInfoRecord, word_282) == 282);
static_assert(offsetof(UserInfoRecord, word_284) == 284);
static_assert(offsetof(UserInfoRecord, long_286) == 286);
static_assert(offsetof(UserInfoRecord, long_290) == 290);
static_assert(offsetof(UserInfoRecord, long_294) == 294);
static_assert(offsetof(UserInfoRecord, text_298) == 298);
static_assert(offsetof(UserInfoRecord, word_299) == 299);
static_assert(offsetof(UserInfoRecord, word_301) == 301);
static_assert(offsetof(UserInfoRecord, flags) == 303);
static_assert(sizeof(UserInfoRecord) == 305);

inline constexpr std::uint16_t kAdministratorFlag = 0x0001;

// The user id, up to its terminating zero or the end of the field.
inline std::string user_id(const UserInfoRecord& record) {
  return std::string(record.userid, strnlen(record.userid, sizeof record.userid));
}

inline bool is_administrator(const UserInfoRecord& record) {
  return (record.flags & kAdministratorFlag) != 0;
}

// The record of an account, as the host sends it. A 29-byte id fills the field; the zero
// byte that follows (the next field is always zero) still ends it.
inline std::string user_info_record(std::string_view user_id, bool administrator) {
  UserInfoRecord record{};
  std::memcpy(record.userid, user_id.data(), std::min(user_id.size(), sizeof record.userid));
  record.flags = administrator ? kAdministratorFlag : 0;
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

}  // namespace pw::channel
