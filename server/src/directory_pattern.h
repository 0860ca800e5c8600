// The search pattern of a directory listing: the directory followed by "\*.*", taken apart
// into drive, directory, name and extension and put together again, the way DOS programs
// normalise a path, so that the host's search always sees a pattern of bounded parts.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvex {

inline constexpr std::size_t kPatternSize = 128;

// Writes the normalised pattern for `directory` into `pattern`. false, and an empty pattern,
// when the directory is too long for the pattern to hold "\*.*" after it.
bool directory_pattern(std::string_view directory, char (&pattern)[kPatternSize]);

}  // namespace korvex
