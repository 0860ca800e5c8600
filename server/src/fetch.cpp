// "saf:getdoc": the file of a document, sent to a user who may use its group.
#include "access_check.h"
#include "handlers.h"
#include "module_state.h"
#include "protocol.h"
#include "selection.h"
#include "transfer_steps.h"

namespace korvex {

void fetch_document(pwh_header& header, const char* text) {
  ModuleState& s = state();
  if (!fill_transfer_keys(text)) return reject();
  Selection groups(s.groups);
  if (!find_group() || !passes_access_check(s.group->member_list)) return reject();
  Selection documents(s.documents);
  if (!find_document() || !file_exists(s.document.server_path)) return reject();
  // Naming the path with the request's own header has the host send that file.
  pwh_reply(&header, -1, s.document.server_path);
}

}  // namespace korvex
