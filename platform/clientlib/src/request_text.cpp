/*
 * Answers questions about a request text by letting the channel's parser split it and then looking
 * at the plain text or at one option.
 */
#include "request_text.h"

#include <cstddef>

namespace pw::clientlib {
namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string command_word(std::string_view text) {
  std::string plain = parse_request_text(text).text;
  // Without a space find gives npos, so the whole plain text is the command word.
  return plain.substr(0, plain.find(' '));
}

std::string fetch_target(std::string_view text) {
  RequestText parsed = parse_request_text(text);
  auto it = parsed.options.find("f");
  return it == parsed.options.end() ? std::string() : it->second;
}

bool is_store(std::string_view text) {
  return same_text(command_word(text), "saf:putdoc");
}

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace pw::clientlib
