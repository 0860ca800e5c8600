// Makes a record file the host's current one for the lifetime of the guard. The host keeps
// selections as a stack, so every selection must be undone exactly once, on every path,
// or a later request of any user would work on the wrong file.
#pragma once

#include "penwright/host_api.h"

namespace korvex {

class Selection {
 public:
  explicit Selection(pwh_records* file) { pwh_select_records(file); }
  ~Selection() { pwh_restore_records(); }

  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;
};

}  // namespace korvex
