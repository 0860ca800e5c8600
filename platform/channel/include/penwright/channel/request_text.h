// What a request text says before the module sees it: the prefix ("sa", "saf", "su", "saul"),
// the option list the client writes in parentheses before the colon, and the text itself.
// "saf(f=\"x\"):getdoc G D" has the prefix "saf", the options {f: x} and the text
// "saf:getdoc G D"; "(h=n)saul:GCSFDLG.I;K" has the prefix "saul". A text without a colon
// outside the option list has no prefix and no options.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace pw::channel {

struct RequestText {
  std::string prefix;
  std::map<std::string, std::string> options;
  std::string text;
};

RequestText parse_request_text(std::string_view text);
// The same into `into`, whose strings keep their room.
void parse_request_text(std::string_view text, RequestText& into);

// The tag a request travels with when its sender names none: the command word without its
// prefix or option list ("sa:docinfo G D" -> "docinfo"), cut to the 39 characters a tag holds.
std::string request_tag(std::string_view text);

}  // namespace pw::channel
