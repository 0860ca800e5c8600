/*
 * Formats measured figures as tab-separated lines of text, rounding them for display only. Where a
 * row has a target, its builder words the target and judges it on the unrounded values, then a
 * shared row() adds the ratio and joins the columns.
 */
#include "report.h"

#include <cstdio>

namespace pw::netbench {
namespace {

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Three significant digits or so: 0.123, 12.3, 1234.
std::string amount(double value) {
  double magnitude = value < 0 ? -value : value;
  // The thresholds test the value before rounding, so 9.999 gets two decimals and prints as 10.00.
  return fixed(value, magnitude >= 100 ? 0 : magnitude >= 10 ? 1 : magnitude >= 1 ? 2 : 3);
}

bool within(double value, Bound bound, double limit) {
  return bound == Bound::at_most ? value <= limit : value >= limit;
}

std::string row(const Figure& f, const std::string& verdict) {
  double ratio = f.baseline > 0 ? f.ours / f.baseline : 0;
  return "ROW\t" + f.name + "\t" + amount(f.ours) + " " + f.unit + "\t" + amount(f.baseline) + " " +
         f.unit + "\t" + fixed(ratio, 2) + "\t" + verdict;
}

std::string row(const Figure& f, const std::string& target, bool met) {
  return row(f, target + (met ? " met" : " MISSED"));
}

}  // namespace

std::string ratio_row(const Figure& f, Bound bound, double limit) {
  double ratio = f.baseline > 0 ? f.ours / f.baseline : 0;
  std::string target = (bound == Bound::at_most ? "<= " : ">= ") + fixed(limit, 2) + "x";
  // Without a positive baseline the ratio is 0, which would meet a "<= 1.50x" target, so that case
  // is made to miss.
  return row(f, target, f.baseline > 0 && within(ratio, bound, limit));
}

std::string absolute_row(const Figure& f, Bound bound, double limit) {
  std::string target = (bound == Bound::at_most ? "< " : "> ") + amount(limit) + " " + f.unit;
  // Strict, unlike within(): exactly 1000 against a limit of 1000 misses.
  bool met = bound == Bound::at_most ? f.ours < limit : f.ours > limit;
  return row(f, target, met);
}

std::string context_row(const Figure& f) {
  return row(f, "-");
}

std::string note_line(const std::string& text) {
  return "NOTE\t" + text;
}

}  // namespace pw::netbench
