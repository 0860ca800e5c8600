// The host's user information record ("su:userinfo"), of which the command line reads the
// user id and the administrator flag.
#pragma once

#include <string>

#include "penwright/channel/user_info_record.h"

namespace pw::cli {

using channel::is_administrator;
using channel::user_id;
using channel::UserInfoRecord;

// "sysop\tadministrator" or "alice\tuser".
std::string whoami_line(const UserInfoRecord& record);

}  // namespace pw::cli
