#include "cli/request_commands.h"

#include <cstdio>
#include <limits>

#include "cli/connection.h"
#include "cli/shown_text.h"

namespace pw::cli {
namespace {

constexpr int kMostEntries = 9999;
constexpr std::chrono::milliseconds kEventWait{1000};

}  // namespace

Outcome run_query(clientlib::ClientLibrary& library, const std::string& text) {
  std::string reply = library.sreadpkv(text);
  // An empty reply is also what a rejection gives; the library's error tells them apart.
  if (reply.empty() && (!library.Connected() || !library.last_error().empty()))
    return rejected_or_lost(library, "The request");
  print_line(reply);
  return kSuccess;
}

Outcome run_list(clientlib::ClientLibrary& library, const std::string& text,
                 const std::string& tag) {
  std::size_t entries = 0;
  bool ended = false, shut_down = false;
  library.set_callback_sink(kCallback, [&](const std::string& event) {
    if (event == clientlib::kDynapakReceived) {
      // One line per entry, whatever the entry holds.
      print_line(list_field(library.namdpk()) + "\t" + list_field(library.cbkrspv()));
      ++entries;
    } else if (event == clientlib::kNoMoreDynapaks) {
      ended = true;
    } else if (event == clientlib::kSessionShutdown) {
      shut_down = true;
    }
  });
  if (library.rgtdpk(text, tag, kMostEntries, kCallback) == -1)
    return rejected_or_lost(library, "The listing");
  // The library tells every sink when the session ends; a connection found closed without
  // that word still ends the wait.
  while (!ended && !shut_down && library.Connected()) {
    library.wait_for_events(kEventWait);
    library.dispatch_events();
  }
  library.remove_callback_sink(kCallback);
  // A listing cut short by a lost connection also ends with "No more dynapaks".
  if (shut_down || !library.Connected())
    return unexpected(CliError{kFailure, "The session ended during the listing"});
  if (entries == 0) return rejected_or_lost(library, "The listing");
  return kSuccess;
}

Outcome run_put(clientlib::ClientLibrary& library, const std::string& text,
                const std::string& data) {
  if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return unexpected(CliError{kFailure, "The data block is too large"});
  std::string reply = library.swrtdpkv(text, static_cast<int>(data.size()), data.data());
  if (reply.empty()) return rejected_or_lost(library, "The put");
  print_line(reply);
  return reply == "OK" ? kSuccess : kRejected;
}

}  // namespace pw::cli
