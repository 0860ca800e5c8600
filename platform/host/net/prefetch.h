// Asks the processor to bring an object into its caches ahead of its use: a hint, with no
// effect on what the program does, and no fault for memory that is gone by then.
#pragma once

#include <cstddef>

namespace pw::host::net {

// The processor's cache line: what threads writing near each other share whether they mean to.
inline constexpr std::size_t kCacheLine = 64;

inline void prefetch_lines(const void* object, std::size_t size) {
  const char* at = static_cast<const char*>(object);
  for (std::size_t offset = 0; offset < size; offset += kCacheLine) __builtin_prefetch(at + offset);
}

}  // namespace pw::host::net
