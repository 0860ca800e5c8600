#include "penwright/channel/request_text.h"

#include <cstddef>

namespace pw::channel {
namespace {

constexpr std::size_t kMaxTag = 39;

// The first colon outside parentheses and quotes: an option value may hold a colon ("C:\x").
std::size_t prefix_colon(std::string_view text) {
  bool quoted = false;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"')
      quoted = !quoted;
    else if (!quoted && c == '(')
      ++depth;
    else if (!quoted && c == ')')
      --depth;
    else if (!quoted && depth == 0 && c == ':')
      return i;
  }
  return std::string_view::npos;
}

// name=value pairs separated by commas; a value may stand in double quotes.
void parse_options(std::string_view list, std::map<std::string, std::string>& options) {
  std::size_t i = 0;
  while (i < list.size()) {
    std::size_t eq = list.find('=', i);
    if (eq == std::string_view::npos) return;
    std::string name(list.substr(i, eq - i));
    std::size_t j = eq + 1;
    std::string value;
    if (j < list.size() && list[j] == '"') {
      std::size_t close = list.find('"', j + 1);
      if (close == std::string_view::npos) close = list.size();
      value = std::string(list.substr(j + 1, close - j - 1));
      j = close + 1;
    } else {
      std::size_t comma = list.find(',', j);
      if (comma == std::string_view::npos) comma = list.size();
      value = std::string(list.substr(j, comma - j));
      j = comma;
    }
    options[name] = value;
    i = j < list.size() ? list.find(',', j) : std::string_view::npos;
    i = i == std::string_view::npos ? list.size() : i + 1;
  }
}

}  // namespace

void parse_request_text(std::string_view text, RequestText& into) {
  into.prefix.clear();
  into.options.clear();
  into.text.clear();
  std::size_t colon = prefix_colon(text);
  if (colon == std::string_view::npos) {
    into.text.assign(text);
    return;
  }
  // The option list stands after the prefix ("saf(f=...)") or before it ("(h=n)saul").
  std::string_view head = text.substr(0, colon);
  std::size_t open = head.find('(');
  std::size_t close = head.rfind(')');
  into.prefix.assign(head.substr(0, open));
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    into.prefix += head.substr(close + 1);
    parse_options(head.substr(open + 1, close - open - 1), into.options);
  }
  // Built in one piece: a request's text is parsed on the module thread for each request.
  std::string_view rest = text.substr(colon + 1);
  into.text.reserve(into.prefix.size() + 1 + rest.size());
  into.text.append(into.prefix).append(1, ':').append(rest);
}

RequestText parse_request_text(std::string_view text) {
  RequestText parsed;
  parse_request_text(text, parsed);
  return parsed;
}

std::string request_tag(std::string_view text) {
  std::string plain = parse_request_text(text).text;
  std::string word = plain.substr(0, plain.find(' '));
  std::size_t colon = word.find(':');
  if (colon != std::string::npos) word.erase(0, colon + 1);
  if (word.size() > kMaxTag) word.resize(kMaxTag);
  return word;
}

}  // namespace pw::channel
