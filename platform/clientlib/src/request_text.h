// What the library reads from a request text before sending it: the option list, the command
// word, and the tag it gives the request.
#pragma once

#include <string>
#include <string_view>

#include "penwright/channel/request_text.h"

namespace pw::clientlib {

using pw::channel::parse_request_text;
using pw::channel::request_tag;
using pw::channel::RequestText;

// The command word with its prefix and without the option list ("saf:getdoc").
std::string command_word(std::string_view text);

// The file a fetch writes: the "f" option; empty when the request is no fetch.
std::string fetch_target(std::string_view text);

// A store: the put whose file follows as an upload ("saf:putdoc G D").
bool is_store(std::string_view text);

// Comparison of the host's "same text": ASCII letters regardless of case.
bool same_text(std::string_view a, std::string_view b);

}  // namespace pw::clientlib
