/*
 * Chooses and builds the log sink for serving. serve_log_sink asks stderr_is_journal once, when it
 * is called, and returns either the journal's sink or the plain one. The journal's sink puts a
 * priority prefix before each message and escapes its control characters, so one message makes one
 * line.
 */
#include "cli/journal_log.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pw::host::cli {
namespace {

// The numbers are syslog's priorities, where a lower one is more severe; 5 (notice) has no level
// here.
int syslog_priority(log::Level level) {
  switch (level) {
    case log::Level::debug:
      return 7;
    case log::Level::info:
      return 6;
    case log::Level::warning:
      return 4;
    case log::Level::error:
      return 3;
  }
  return 6;
}

// Control characters (a peer's text may hold them) written so that a line stays one line.
std::string one_line(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (char c : message) {
    // Without the cast, bytes from 0x80 up could be negative where char is signed and would be
    // escaped, spoiling UTF-8 text.
    auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool stderr_is_journal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream || !*stream) return false;
  // The variable alone is not enough: a child process inherits it even when its standard error is
  // redirected, so device and inode must match descriptor 2.
  struct stat st {};
  if (fstat(2, &st) != 0) return false;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  return device == static_cast<unsigned long long>(st.st_dev) &&
         inode == static_cast<unsigned long long>(st.st_ino);
}

log::Sink journal_sink() {
  return [](log::Level level, std::string_view message) {
    std::string line =
        "<" + std::to_string(syslog_priority(level)) + ">" + one_line(message) + "\n";
    // Prefix, text and line end go out in one call, so lines of several threads do not mix.
    std::fwrite(line.data(), 1, line.size(), stderr);
  };
}

log::Sink serve_log_sink() {
  return stderr_is_journal() ? journal_sink() : log::stderr_sink("penwright-host");
}

}  // namespace pw::host::cli
