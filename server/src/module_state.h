// The module-wide state: one instance for every connected user. The host calls the module
// from one thread, one call at a time, so the buffers are shared scratch space: a handler
// fills what it needs itself and trusts nothing an earlier call left in them.
#pragma once

#include <cstddef>

#include "penwright/host_api.h"
#include "records.h"

namespace korvex {

// Room for the name of the all-access key, terminator included.
inline constexpr std::size_t kKeyNameSize = 64;

struct ModuleState {
  pwh_options* options = nullptr;
  pwh_records* documents = nullptr;
  pwh_records* groups = nullptr;
  // Empty when option 1 is unset or too long to hold: then nobody holds it.
  char all_access_key[kKeyNameSize] = {};
  DocumentRecord document = {};
  DocumentKey document_key = {};
  GroupRecord* group = nullptr;  // obtained from the host at initialisation
};

ModuleState& state();

// The work area of the user being served.
UserArea& user_area();

}  // namespace korvex
