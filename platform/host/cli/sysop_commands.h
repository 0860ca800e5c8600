// The sysop's maintenance commands of penwright-host: backup, check and audit. Each takes the
// whole command line (args[0] is the command) and returns the exit status: 0 done, 1 found
// what it looks for (check: a problem), 2 a usage or setup error.
#pragma once

#include <string>
#include <vector>

namespace pw::host::cli {

int cmd_backup(const std::vector<std::string>& args);
int cmd_check(const std::vector<std::string>& args);
int cmd_audit(const std::vector<std::string>& args);

// Their usage lines, for the host's usage text.
extern const char* const kBackupUsage;
extern const char* const kCheckUsage;
extern const char* const kAuditUsage;

}  // namespace pw::host::cli
