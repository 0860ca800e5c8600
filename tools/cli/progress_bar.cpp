#include "cli/progress_bar.h"

#include <algorithm>

namespace pw::cli {

std::string byte_count(std::uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string progress_line(std::uint64_t done, std::uint64_t total, int cells) {
  // An empty file is complete from the start; more than announced still shows as full.
  double part = total == 0 ? 1.0 : std::min(1.0, static_cast<double>(done) / total);
  int filled = static_cast<int>(part * cells);
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(part * 100));
  return "[" + std::string(filled, '#') + std::string(cells - filled, ' ') + "] " + percent + "  " +
         byte_count(done) + " of " + byte_count(total);
}

void ProgressBar::update(std::uint64_t done, std::uint64_t total) {
  std::string line = progress_line(done, total, 30);
  if (line == shown_) return;  // chunks come far more often than the text changes
  // Padded to the last line's width: "\r" alone would leave the end of a longer one.
  int width = static_cast<int>(std::max(line.size(), shown_.size()));
  std::fprintf(out_, "\r%-*s", width, line.c_str());
  std::fflush(out_);
  shown_ = std::move(line);
}

void ProgressBar::finish() {
  if (shown_.empty()) return;
  std::fputs("\n", out_);
  std::fflush(out_);
  shown_.clear();
}

}  // namespace pw::cli
