// What a request that a caller waits for ends with.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pw::clientlib {

struct CallResult {
  bool answered = false;  // the host answered and did not reject
  std::string text;       // the reply text, the put answer, or the local file of a fetch
  std::string error;      // why not, for a person
};

struct CallHooks {
  std::function<void(CallResult)> done;                                   // exactly once
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;  // transfers
  // A transfer's end waits for confirm_end(): the program's progress callback may still
  // cancel it after its last bytes, before the host keeps a stored file or a fetched one
  // replaces its target.
  bool confirm_end = false;
};

}  // namespace pw::clientlib
