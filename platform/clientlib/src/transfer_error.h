#pragma once

#include <string>

namespace pw::clientlib {

// Why a file transfer stopped, for a person.
struct TransferError {
  std::string message;
};

}  // namespace pw::clientlib
