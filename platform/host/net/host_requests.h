// The requests the host answers itself, which never reach a module: prefix "su" or "saul"
// (also behind an option list), i.e. the user information record, the settings record of a
// client program and the file dialog's remembered directories.
#pragma once

#include <optional>
#include <string_view>

#include "core/host.h"
#include "penwright/channel/messages.h"

namespace pw::host::net {

// Largest records kept for a client program.
constexpr std::size_t kMaxSettingsRecord = 4096;
constexpr std::size_t kMaxRememberedDirectory = 1024;
constexpr std::size_t kMaxRememberKey = 64;

bool is_host_request(std::string_view text);

// The answer to a host request of the logged-in `user_id`; any host request the host does
// not know is rejected. A record beyond what `limits` keep for one user is rejected with the
// reason.
Answer answer_host_request(UserStore& users, const RecordLimits& limits, std::string_view user_id,
                           const channel::RequestMessage& request);
// What host.conf lets the host keep for one user.
RecordLimits record_limits(const HostLimits& limits);

}  // namespace pw::host::net
