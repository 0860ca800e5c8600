// What the program's exit status tells a script, and the error that carries it up to main().
#pragma once

#include <string>

namespace pw::cli {

enum ExitStatus : int {
  kSuccess = 0,
  kRejected = 1,  // the host answered, but refused the request
  kFailure = 2,   // usage, connection, login or certificate: the request never got an answer
  // A transfer cancelled by a signal exits as a shell reports a program that the signal
  // ended: 128 and the signal (Ctrl-C: 130).
};

struct CliError {
  int status = kFailure;
  std::string message;
};

}  // namespace pw::cli
