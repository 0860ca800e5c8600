// What the audit trail keeps of a request: its command word and the group and document ids it
// names. The host knows no module's requests; it reads the ids where the module's requests
// carry them: the first two words after the command word, or, for a put whose text is the
// command word alone, the first fields of its data block. A data block's first field ends at
// its first TAB or "|"; a second field counts as the document id only after a TAB, since
// requests about a group separate their fields with "|" and carry no document id.
#pragma once

#include <string>
#include <string_view>

namespace pw::host {

struct RequestIds {
  std::string word;  // "sa:adddoc", as written (the module's text, without an option list)
  std::string group;
  std::string document;
};

// Each text is cut to a bound (kMaxIdBytes, kMaxWordBytes) and has control characters replaced
// with "?", so that a peer's text can neither grow the trail nor break its lines.
inline constexpr std::size_t kMaxIdBytes = 32;
inline constexpr std::size_t kMaxWordBytes = 40;

RequestIds request_ids(std::string_view module_text, std::string_view data);

}  // namespace pw::host
