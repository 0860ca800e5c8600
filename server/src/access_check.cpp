#include "access_check.h"

#include "module_state.h"
#include "selection.h"

namespace korvex {

bool holds_all_access_key() {
  return pwh_holds_key(state().all_access_key) != 0;
}

bool passes_access_check(const char* member_list) {
  if (holds_all_access_key()) return true;
  const char* user = pwh_current_user();
  const int count = pwh_item_count(member_list);
  for (int i = 0; i < count; ++i)
    if (pwh_same_text(pwh_item(member_list, i), user)) return true;
  return false;
}

bool may_use_group(const char (&group_id)[kIdSize]) {
  ModuleState& s = state();
  Selection selected(s.groups);
  if (!pwh_lookup(s.group, group_id, kGroupKeyNumber, PWH_GET_EQUAL, 0))
    return holds_all_access_key();
  seal(*s.group);
  return passes_access_check(s.group->member_list);
}

}  // namespace korvex
