// The host's text helpers, as modules see them: words, fields, items and case-insensitive
// comparison. A word ends at a blank; fields and items are counted from 0.
#pragma once

#include <string>
#include <string_view>

namespace pw::host {

// true when the first word of `text` (up to the first blank) is `word`, ignoring letter case.
bool command_is(std::string_view word, std::string_view text);
// Field `index` of `text` split at any character of `separators`; empty when missing.
std::string_view field(std::string_view text, int index, std::string_view separators);
// Item `index` of a TAB-separated list, and how many items there are (separators plus one;
// an empty list and a list ending in a TAB do not count an empty last item).
std::string_view item(std::string_view list, int index);
int item_count(std::string_view list);
// The text after the first word and the blanks that follow it.
std::string_view rest_of_text(std::string_view text);
// Equal ignoring ASCII letter case.
bool same_text(std::string_view a, std::string_view b);
std::string to_upper_ascii(std::string_view text);

}  // namespace pw::host
