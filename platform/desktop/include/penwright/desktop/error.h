// The desktop services' one error type: what went wrong, for a person.
#pragma once

#include <string>

namespace pw::desktop {

struct DesktopError {
  std::string message;
};

}  // namespace pw::desktop
