// Text that comes from the host, made safe to show. A host may send anything in a reply, a
// title or a message: escape sequences, carriage returns and line feeds could move the cursor,
// recolour the terminal or draw a false password prompt. So on a terminal every control
// character but TAB is shown escaped (\r, \n, \e, \x00 ...), as are C1 controls and bytes that
// are not UTF-8. And a listing keeps its promise of one "TAG<TAB>TEXT" line per entry,
// whatever an entry holds, wherever it goes.
#pragma once

#include <string>
#include <string_view>

namespace pw::cli {

// `text` as a terminal may show it.
std::string for_terminal(std::string_view text);

// One field of a listing line: backslash, TAB, CR and LF escaped (\\, \t, \r, \n), so that the
// line has no other TAB and no line break, and the field can be read back exactly.
std::string list_field(std::string_view text);

}  // namespace pw::cli
