/*
 * Holds the single state instance, built on the first call, and gives the host's user area its
 * type.
 */
#include "module_state.h"

namespace korvex {

ModuleState& state() {
  static ModuleState instance;
  return instance;
}

UserArea& user_area() {
  return *static_cast<UserArea*>(pwh_user_area());
}

}  // namespace korvex
