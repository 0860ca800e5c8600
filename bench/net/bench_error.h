// The error type of the channel's benchmarks: why a figure could not be measured.
#pragma once

#include <string>

#include "penwright/base/expected.h"

namespace pw::netbench {

struct BenchError {
  std::string message;
};

template <class T>
using BenchResult = Expected<T, BenchError>;

}  // namespace pw::netbench
