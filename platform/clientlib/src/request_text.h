// What the library reads from a request text before sending it: the option list, the command
// word, and the tag it gives the request.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace pw::clientlib {

// "saf(f=\"x\"):getdoc G D": prefix "saf", options {f: x}, text "saf:getdoc G D". A text
// without a colon outside the option list has no prefix and no options.
struct RequestText {
  std::string prefix;
  std::map<std::string, std::string> options;
  std::string text;
};

RequestText parse_request_text(std::string_view text);

// The command word with its prefix and without the option list ("saf:getdoc").
std::string command_word(std::string_view text);

// The command word without its prefix ("sa:docinfo G D" -> "docinfo"), cut to the longest tag
// that travels.
std::string request_tag(std::string_view text);

// The file a fetch writes: the "f" option; empty when the request is no fetch.
std::string fetch_target(std::string_view text);

// A store: the put whose file follows as an upload ("saf:putdoc G D").
bool is_store(std::string_view text);

// Comparison of the host's "same text": ASCII letters regardless of case.
bool same_text(std::string_view a, std::string_view b);

}  // namespace pw::clientlib
