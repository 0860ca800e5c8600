// The lines the benchmark programs print for the run script: a figure beside its baseline
// ("ROW", tab-separated: figure, ours, baseline, ratio, target) and notes that explain a run
// ("NOTE"). The ratio is always ours divided by the baseline.
#pragma once

#include <string>

namespace pw::netbench {

enum class Bound { at_most, at_least };

struct Figure {
  std::string name;
  std::string unit;
  double ours = 0;
  double baseline = 0;
};

// The target is a bound on the ratio ("<= 1.50x").
std::string ratio_row(const Figure& figure, Bound bound, double limit);
// The target is a bound on our own value ("< 20 ms"); the ratio is shown for context.
std::string absolute_row(const Figure& figure, Bound bound, double limit);
// No target: a figure that tells how far another's target is in reach.
std::string context_row(const Figure& figure);
std::string note_line(const std::string& text);

}  // namespace pw::netbench
