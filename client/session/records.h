// The two per-user records that the host keeps for the client, byte for byte as the host
// sends them: the user information ("su:userinfo") and the settings ("saul:config").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "penwright/channel/user_info_record.h"

namespace korve {

// The account record of the user who is logged on. The client reads two fields: the user id
// and bit 0 of `flags` (administrator).
using UserInfoRecord = pw::channel::UserInfoRecord;
using pw::channel::kAdministratorFlag;

// The client's settings, kept by the host for this user. Its natural layout is the record's,
// so it keeps its alignment and its fields can be used in place.
struct SettingsRecord {
  char DefaultEditor[120];   // padded with blanks, not terminated
  std::int16_t WarnDefault;  // -1: ask before opening a document with the default editor
};

static_assert(offsetof(SettingsRecord, DefaultEditor) == 0);
static_assert(offsetof(SettingsRecord, WarnDefault) == 120);
static_assert(sizeof(SettingsRecord) == 122);

inline constexpr const char* kDefaultEditor = "NOTEPAD.EXE";

// The user id, up to its terminating zero or the end of the field.
std::string UserId(const UserInfoRecord& record);

// The default editor's command without its padding blanks.
std::string DefaultEditorText(const SettingsRecord& record);
// Stores `command` cut to 120 bytes (never inside a UTF-8 character), padded with blanks.
void SetDefaultEditorText(SettingsRecord& record, const std::string& command);
// What the client uses when the host has no settings for the user.
SettingsRecord DefaultSettings();

}  // namespace korve
