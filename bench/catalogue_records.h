// The catalogue's records as the benchmarks generate them: the layouts of KORVEX.DAT and
// KORVEXG.DAT, and the ids, titles and member lists of a generated catalogue.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pw::bench {

inline constexpr std::size_t kIdWidth = 9;

struct DocumentRecord {
  char document_id[kIdWidth];
  char group_id[kIdWidth];
  char title[60];
  char description[60];
  char keywords[60];
  char server_path[128];
  unsigned char rest[74];  // fields the benchmarks leave zero
};

static_assert(offsetof(DocumentRecord, document_id) == 0);
static_assert(offsetof(DocumentRecord, group_id) == 9);
static_assert(offsetof(DocumentRecord, title) == 18);
static_assert(offsetof(DocumentRecord, description) == 78);
static_assert(offsetof(DocumentRecord, keywords) == 138);
static_assert(offsetof(DocumentRecord, server_path) == 198);
static_assert(offsetof(DocumentRecord, rest) == 326);
static_assert(sizeof(DocumentRecord) == 400);

struct GroupRecord {
  char group_id[kIdWidth];
  char title[30];
  char member_list[16001];  // user ids, each followed by a TAB
};

static_assert(offsetof(GroupRecord, group_id) == 0);
static_assert(offsetof(GroupRecord, title) == 9);
static_assert(offsetof(GroupRecord, member_list) == 39);
static_assert(sizeof(GroupRecord) == 16040);

// The accounts of every generated catalogue.
inline constexpr const char* kSysop = "BENCHSYSOP";  // holds the all-access key
inline constexpr const char* kAllAccessKey = "SYSOP";
inline constexpr const char* kReader = "READER";      // a member of every group
inline constexpr const char* kOutsider = "OUTSIDER";  // a member of none

// "G0042"; four digits, so that ids sort in the order they are numbered.
std::string group_id(int group);
// Document ids are unique over the whole catalogue: "D0004217".
std::string document_id(int group, int document, int documents_per_group);

// Zero-filled records with the generated texts.
DocumentRecord make_document(int group, int document, int documents_per_group);
GroupRecord make_group(int group);

}  // namespace pw::bench
