// Who may use a group: holders of the all-access key, and the users its member list names.
#pragma once

#include "records.h"

namespace korvex {

// The check for the user being served against a zero-terminated, TAB-separated member list.
bool passes_access_check(const char* member_list);

bool holds_all_access_key();

// The check against the group `group_id` names, as the fetch makes it: the group is read
// into the group record buffer (its file selected and restored meanwhile). A group without
// a record passes only holders of the all-access key, so its documents and its details are
// no easier to reach than those of a group with an empty member list.
bool may_use_group(const char (&group_id)[kIdSize]);

}  // namespace korvex
