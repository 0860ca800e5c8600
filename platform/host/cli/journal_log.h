// Where "penwright-host serve" logs: standard error, which systemd hands to its journal when
// the host runs as a service. There each line starts with its level as the journal reads it
// ("<3>" an error ... "<7>" debug) and holds one event: line breaks in a message are written
// as "\n". Elsewhere lines read "penwright-host: LEVEL: message".
#pragma once

#include "penwright/base/log.h"

namespace pw::host::cli {

// true when $JOURNAL_STREAM names the file that standard error is.
bool stderr_is_journal();
log::Sink journal_sink();
log::Sink serve_log_sink();

}  // namespace pw::host::cli
