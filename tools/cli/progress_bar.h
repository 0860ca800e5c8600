// A progress bar for file transfers, redrawn in place on a terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace pw::cli {

// "[#####     ]  50%  2.5 MiB of 5.0 MiB" for `done` of `total` bytes, with `cells` cells.
std::string progress_line(std::uint64_t done, std::uint64_t total, int cells);
// "512 B", "1.5 KiB", "5.0 MiB", "2.0 GiB".
std::string byte_count(std::uint64_t bytes);

class ProgressBar {
 public:
  explicit ProgressBar(std::FILE* out) : out_(out) {}
  ~ProgressBar() { finish(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void update(std::uint64_t done, std::uint64_t total);
  // Ends the bar's line, so that a following message starts on a line of its own.
  void finish();

 private:
  std::FILE* out_;
  std::string shown_;
};

}  // namespace pw::cli
