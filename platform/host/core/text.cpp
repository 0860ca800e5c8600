/*
 * Cuts request text into words, fields and items, and compares text by ASCII letter case. The
 * pieces are views into the caller's text, valid only while that text lives; to_upper_ascii()
 * alone makes a copy. item() is field() with a TAB, and command_is() compares a first word through
 * same_text(). Comparison and upper-casing share fold(), so they agree on which letters are equal.
 */
#include "core/text.h"

#include <algorithm>

namespace pw::host {
namespace {

char fold(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string_view first_word(std::string_view text) {
  return text.substr(0, std::min(text.find(' '), text.size()));
}

}  // namespace

bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return fold(x) == fold(y); });
}

std::string to_upper_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), fold);
  return out;
}

bool command_is(std::string_view word, std::string_view text) {
  // An empty word is refused first, or it would match an empty text and one that begins with a
  // blank.
  return !word.empty() && same_text(first_word(text), word);
}

namespace {

// The next separator at or after `from`. One separator (the usual case: TAB or "|") is a
// plain search; find_first_of would look each character up in the separator set.
std::size_t next_separator(std::string_view text, std::size_t from, std::string_view separators) {
  return separators.size() == 1 ? text.find(separators[0], from)
                                : text.find_first_of(separators, from);
}

}  // namespace

std::string_view field(std::string_view text, int index, std::string_view separators) {
  if (index < 0) return {};
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) {
    std::size_t sep = next_separator(text, start, separators);
    if (sep == std::string_view::npos) return {};
    start = sep + 1;
  }
  // In "a||c" split at "|", field 1 starts at 2 and the next separator is also at 2, so it is
  // empty, just like a missing field.
  std::size_t end = next_separator(text, start, separators);
  return text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
}

std::string_view item(std::string_view list, int index) {
  return field(list, index, "\t");
}

int item_count(std::string_view list) {
  if (list.empty()) return 0;
  int count = static_cast<int>(std::count(list.begin(), list.end(), '\t')) + 1;
  // "a", TAB, "b", TAB has two TABs, which count as 3, less the empty last item: 2.
  return list.back() == '\t' ? count - 1 : count;
}

std::string_view rest_of_text(std::string_view text) {
  std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return {};
  std::size_t start = text.find_first_not_of(' ', blank);
  return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

}  // namespace pw::host
