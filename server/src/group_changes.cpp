// "sa:addgroup", "sa:updgroup" and "sa:delgrp": group records added, replaced and removed.
// The documents of a group are never touched here: the client deletes them one by one.
#include <cstring>

#include "access_check.h"
#include "handlers.h"
#include "module_state.h"
#include "protocol.h"
#include "selection.h"
#include "text_fields.h"

namespace korvex {
namespace {

// The group record buffer is cleared first: a shorter member list than the last request's
// must not leave that one's tail behind in the stored record.
bool fill_group(const char* data, GroupRecord& g) {
  std::memset(&g, 0, sizeof g);
  return copy_id_field(data, 0, kGroupSeparator, g.group_id) &&
         copy_data_field(data, 1, kGroupSeparator, g.title) &&
         copy_data_field(data, 2, kGroupSeparator, g.member_list);
}

bool group_exists(const char (&group_id)[kIdSize]) {
  return pwh_lookup(nullptr, group_id, kGroupKeyNumber, PWH_GET_EQUAL, 0) != 0;
}

}  // namespace

void add_group(const char*, const char* data) {
  if (!holds_all_access_key()) return reject();
  ModuleState& s = state();
  Selection selected(s.groups);
  if (!fill_group(data, *s.group) || group_exists(s.group->group_id) || !pwh_insert(s.group))
    return reject();
  answer_ok();
}

void update_group(const char*, const char* data) {
  if (!holds_all_access_key()) return reject();
  ModuleState& s = state();
  Selection selected(s.groups);
  if (!fill_group(data, *s.group) || !group_exists(s.group->group_id) || !pwh_update(s.group))
    return reject();
  answer_ok();
}

void delete_group(const char*, const char* data) {
  if (!holds_all_access_key()) return reject();
  ModuleState& s = state();
  Selection selected(s.groups);
  char group_id[kIdSize];
  // The whole data block is the group id.
  if (!copy_id(group_id, host_text(data)) || !group_exists(group_id) || !pwh_delete())
    return reject();
  answer_ok();
}

}  // namespace korvex
