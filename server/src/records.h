// The catalogue's fixed-length records as they lie in KORVEX.DAT and KORVEXG.DAT, the
// document key buffer, and the per-user work area. Offsets and widths are the file format:
// every one is pinned below so that a change of layout cannot slip in unnoticed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "penwright/host_api.h"

namespace korvex {

// Widths of the text fields, terminator included.
inline constexpr std::size_t kIdSize = 9;
inline constexpr std::size_t kTextSize = 60;
inline constexpr std::size_t kPathSize = 128;
inline constexpr std::size_t kUserIdSize = 30;
inline constexpr std::size_t kGroupTitleSize = 30;
inline constexpr std::size_t kMemberListSize = 16001;

inline constexpr std::size_t kDocumentRecordSize = 400;
inline constexpr std::size_t kGroupRecordSize = 16040;
inline constexpr std::size_t kUserAreaSize = 525;

// Key 1 of KORVEX.DAT is (group id, document id); key 0 of KORVEXG.DAT is the group id.
inline constexpr int kDocumentKeyNumber = 1;
inline constexpr int kGroupKeyNumber = 0;

struct DocumentRecord {
  char document_id[kIdSize];
  char group_id[kIdSize];
  char title[kTextSize];
  char description[kTextSize];
  char keywords[kTextSize];
  char server_path[kPathSize];
  std::uint16_t reserved;
  char last_modified_by[kUserIdSize];
  std::uint16_t modification_date;
  std::uint16_t modification_time;
  unsigned char unused[38];
};

static_assert(offsetof(DocumentRecord, document_id) == 0);
static_assert(offsetof(DocumentRecord, group_id) == 9);
static_assert(offsetof(DocumentRecord, title) == 18);
static_assert(offsetof(DocumentRecord, description) == 78);
static_assert(offsetof(DocumentRecord, keywords) == 138);
static_assert(offsetof(DocumentRecord, server_path) == 198);
static_assert(offsetof(DocumentRecord, reserved) == 326);
static_assert(offsetof(DocumentRecord, last_modified_by) == 328);
static_assert(offsetof(DocumentRecord, modification_date) == 358);
static_assert(offsetof(DocumentRecord, modification_time) == 360);
static_assert(offsetof(DocumentRecord, unused) == 362);
static_assert(sizeof(DocumentRecord) == kDocumentRecordSize);

// The parts of the document key laid end to end, as the record file expects a key.
struct DocumentKey {
  char group_id[kIdSize];
  char document_id[kIdSize];
};

static_assert(offsetof(DocumentKey, group_id) == 0);
static_assert(offsetof(DocumentKey, document_id) == 9);
static_assert(sizeof(DocumentKey) == 18);

struct GroupRecord {
  char group_id[kIdSize];
  char title[kGroupTitleSize];
  char member_list[kMemberListSize];
};

static_assert(offsetof(GroupRecord, group_id) == 0);
static_assert(offsetof(GroupRecord, title) == 9);
static_assert(offsetof(GroupRecord, member_list) == 39);
static_assert(sizeof(GroupRecord) == kGroupRecordSize);
// The group record buffer comes from the host as raw bytes.
static_assert(alignof(GroupRecord) == 1);

// What a user's pending group listing keeps between two calls of its step.
struct UserArea {
  char group_list_cursor[kIdSize];
  pwh_header saved_header;
  unsigned char unused[kUserAreaSize - kIdSize - PWH_HEADER_SIZE];
};

static_assert(offsetof(UserArea, group_list_cursor) == 0);
static_assert(offsetof(UserArea, saved_header) == 9);
static_assert(offsetof(UserArea, unused) == 94);
static_assert(sizeof(UserArea) == kUserAreaSize);
static_assert(alignof(UserArea) == 1);

// A record read from a file is trusted no further than its field widths: the last byte of
// every text field is forced to zero, so each field ends within itself whatever the file held.
// A valid record is left as it was.
void seal(DocumentRecord& record);
void seal(GroupRecord& record);

}  // namespace korvex
