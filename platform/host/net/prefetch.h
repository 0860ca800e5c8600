// Asks the processor to bring an object into its caches ahead of its use: a hint, with no
// effect on what the program does, and no fault for memory that is gone by then.
#pragma once

#include <cstddef>

namespace pw::host::net {

// The processor's cache line: what threads writing near each other share whether they mean to.
inline constexpr std::size_t kCacheLine = 64;

// Each line of `size` bytes from `object`; `kForWrite` is 1 for lines about to be written,
// 0 for lines only read (the builtin takes it as a constant). A line at a time from the
// object's start, so an object that starts late in a line may leave its last line out:
// fetching that one too made the module thread slower, not faster (docs/benchmarks.md).
template <int kForWrite>
void prefetch_each_line(const void* object, std::size_t size) {
  const char* at = static_cast<const char*>(object);
  for (std::size_t offset = 0; offset < size; offset += kCacheLine)
    __builtin_prefetch(at + offset, kForWrite);
}

inline void prefetch_lines(const void* object, std::size_t size) {
  prefetch_each_line<0>(object, size);
}

// For lines about to be written: brought in to be owned here, so the write does not wait for
// the other cores to let go of them.
inline void prefetch_lines_to_write(const void* object, std::size_t size) {
  prefetch_each_line<1>(object, size);
}

// An object made by std::make_shared, with its counts just before it, which taking or
// letting go of a hold on it writes.
template <class T>
void prefetch_shared_to_write(const T* object) {
  constexpr std::size_t kCounts = 2 * sizeof(void*);
  prefetch_lines_to_write(reinterpret_cast<const char*>(object) - kCounts, sizeof(T) + kCounts);
}

}  // namespace pw::host::net
