// penwright-host audit DIR [--since DATE] [--user ID] [--document GROUP DOC]: the audit trail,
// one line per row, oldest first: TIME, USER, REQUEST, GROUP, DOCUMENT, OUTCOME and BYTES
// separated by TABs, times in UTC. It reads while the host serves.
#include <cstdio>

#include "audit/audit_time.h"
#include "audit/audit_trail.h"
#include "cli/command_words.h"
#include "cli/sysop_commands.h"

namespace pw::host::cli {

const char* const kAuditUsage =
    "penwright-host audit DIR [--since DATE] [--user USERID] [--document GROUP DOC]";

int cmd_audit(const std::vector<std::string>& args) {
  CommandWords p = parse_command_words(args, 1, {{"--since", 1}, {"--user", 1}, {"--document", 2}});
  if (!p.error.empty()) return usage_error(p.error, kAuditUsage);
  if (p.words.size() != 1) return usage_error("audit takes DIR", kAuditUsage);
  AuditFilter filter;
  if (auto since = p.option("--since")) {
    filter.since = parse_utc(since->front());
    if (!filter.since)
      return usage_error(
          "--since takes a date in UTC, YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], not \"" +
              since->front() + "\"",
          kAuditUsage);
  }
  if (auto user = p.option("--user")) filter.user = user->front();
  if (auto document = p.option("--document")) {
    filter.group = (*document)[0];
    filter.document = (*document)[1];
  }
  if (auto why = not_a_data_dir(p.words[0])) return setup_error(*why);
  auto trail = AuditTrail::open_existing(audit_db_path(p.words[0]));
  if (!trail) return setup_error(trail.error().message);
  auto read = (*trail)->read(filter, [](const AuditEntry& e) {
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%llu\n", utc_text(e.time).c_str(), e.user.c_str(),
                e.request.c_str(), e.group.c_str(), e.document.c_str(), e.outcome.c_str(),
                static_cast<unsigned long long>(e.bytes));
  });
  if (!read) return setup_error(read.error().message);
  return kDone;
}

}  // namespace pw::host::cli
