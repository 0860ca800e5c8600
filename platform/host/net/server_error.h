// What goes wrong when the host starts serving its channel, for the person who started it.
#pragma once

#include <string>

#include "penwright/base/expected.h"

namespace pw::host::net {

struct ServerError {
  std::string message;
};

}  // namespace pw::host::net
