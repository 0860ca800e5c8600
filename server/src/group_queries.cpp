// "sa:grplst" with its step, and "sa:getgrp": the groups a user may use, and a group's
// details.
#include <cstring>

#include "access_check.h"
#include "handlers.h"
#include "module_state.h"
#include "protocol.h"
#include "selection.h"
#include "text_fields.h"

namespace korvex {
namespace {

enum class Step { listed, skipped, ended };

// Reads the group after the cursor and moves the cursor onto it. One group record per call,
// however many groups the user may not use: the host calls again for the next one.
Step examine_next_group(UserArea& area) {
  ModuleState& s = state();
  Selection selected(s.groups);
  if (!pwh_lookup(s.group, area.group_list_cursor, kGroupKeyNumber, PWH_GET_GREATER, 0))
    return Step::ended;
  seal(*s.group);
  copy_cut(area.group_list_cursor, field_text(s.group->group_id));
  return passes_access_check(s.group->member_list) ? Step::listed : Step::skipped;
}

void reply_with_group(const UserArea& area, const GroupRecord& group) {
  char* buffer = pwh_text_buffer();
  TextBuilder out(buffer, PWH_TEXT_BUFFER_SIZE);
  out.append(field_text(group.title));
  out.append('|');
  out.append(field_text(group.group_id));
  if (out.overflowed()) return reject();
  pwh_header& reply = reply_header_from(area.saved_header);
  write_reply_tag(reply, {"grplst ", field_text(group.group_id)});
  pwh_reply(&reply, -1, buffer);
}

bool compose_details(const GroupRecord& group, char* buffer) {
  TextBuilder out(buffer, PWH_TEXT_BUFFER_SIZE);
  out.append(field_text(group.group_id));
  out.append('|');
  out.append(field_text(group.title));
  out.append('|');
  out.append(field_text(group.member_list));
  return !out.overflowed();
}

}  // namespace

void group_listing(pwh_header& header, const char* text) {
  char cursor[kIdSize];
  if (!copy_word(text, 1, cursor)) return reject();
  UserArea& area = user_area();
  std::memcpy(&area.saved_header, &header, sizeof area.saved_header);
  std::memcpy(area.group_list_cursor, cursor, sizeof area.group_list_cursor);
  pwh_start_step(group_list_step);
}

void group_list_step() {
  UserArea& area = user_area();
  switch (examine_next_group(area)) {
    case Step::ended:
      return reject();
    case Step::skipped:
      return;
    case Step::listed:
      return reply_with_group(area, *state().group);
  }
}

void group_details(pwh_header& header, const char* text) {
  ModuleState& s = state();
  char group_id[kIdSize];
  char* buffer = pwh_text_buffer();
  if (!copy_word(text, 1, group_id)) return reject();
  {
    Selection selected(s.groups);
    if (!pwh_lookup(s.group, group_id, kGroupKeyNumber, PWH_GET_EQUAL, 0)) return reject();
  }
  seal(*s.group);
  if (!passes_access_check(s.group->member_list) || !compose_details(*s.group, buffer))
    return reject();
  pwh_reply(&header, -1, buffer);
}

}  // namespace korvex
