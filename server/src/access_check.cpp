#include "access_check.h"

#include <cstring>
#include <string_view>

#include "module_state.h"
#include "selection.h"

namespace korvex {

bool holds_all_access_key() {
  return pwh_holds_key(state().all_access_key) != 0;
}

// The items are taken one after another, in a single pass over the list. An item longer than
// a user id can hold names nobody, so it is not compared.
bool passes_access_check(const char* member_list) {
  if (holds_all_access_key()) return true;
  const char* user = pwh_current_user();
  std::string_view rest = member_list ? std::string_view(member_list) : std::string_view();
  while (!rest.empty()) {
    std::size_t tab = rest.find('\t');
    std::string_view item = rest.substr(0, tab);
    char text[kUserIdSize];
    if (item.size() < sizeof text) {
      std::memcpy(text, item.data(), item.size());
      text[item.size()] = '\0';
      if (pwh_same_text(text, user)) return true;
    }
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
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
