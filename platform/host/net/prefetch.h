// Asks the processor to bring an object into its caches ahead of its use: a hint, with no
// effect on what the program does, and no fault for memory that is gone by then.
#pragma once

#include <cstddef>

namespace pw::host::net {

inline void prefetch_lines(const void* object, std::size_t size) {
  constexpr std::size_t kLine = 64;
  const char* at = static_cast<const char*>(object);
  for (std::size_t offset = 0; offset < size; offset += kLine) __builtin_prefetch(at + offset);
}

}  // namespace pw::host::net
