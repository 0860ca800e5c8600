// The commands that send one request text as it is: query, list and put.
#pragma once

#include <string>

#include "cli/outcome.h"

namespace pw::cli {

Outcome run_query(clientlib::ClientLibrary& library, const std::string& text);
// A listing as the library runs it: continued with each entry's reply tag until the host
// rejects or 9999 entries arrived. Rejected when not even the first entry came.
Outcome run_list(clientlib::ClientLibrary& library, const std::string& text,
                 const std::string& tag);
Outcome run_put(clientlib::ClientLibrary& library, const std::string& text,
                const std::string& data);

}  // namespace pw::cli
