// "saf:putdoc" and the end of its upload: the client's file stored at a document's server
// path. The console lines mark the steps, in the order they are taken.
#include "access_check.h"
#include "handlers.h"
#include "module_state.h"
#include "protocol.h"
#include "selection.h"
#include "text_fields.h"
#include "transfer_steps.h"

namespace korvex {
namespace {

// Whether the store ends with the trace "10": after a failed access check, an unknown
// document, or the hand-over of the file. Other rejections end without it.
enum class StoreEnd { quiet, traced };

void trace(const char* step) {
  pwh_console(step, "");
}

StoreEnd rejected(StoreEnd end) {
  reject();
  return end;
}

// The host receives into an existing file only; a document never stored has none yet.
bool ensure_file(const char* path) {
  if (file_exists(path)) return true;
  pwh_console("1", path);
  if (pwh_create_file(path) != PWH_FILE_DONE) {
    trace("2");
    return false;
  }
  trace("3");
  return true;
}

// Written before the file arrives, and kept if the upload then fails.
void stamp(DocumentRecord& d) {
  copy_cut(d.last_modified_by, host_text(pwh_current_user()));
  d.modification_date = pwh_today();
  d.modification_time = pwh_now();
}

StoreEnd take_store_steps(const char* text) {
  ModuleState& s = state();
  if (!fill_transfer_keys(text)) return rejected(StoreEnd::quiet);
  trace("4");
  Selection groups(s.groups);
  if (!find_group()) return rejected(StoreEnd::quiet);
  trace("5");
  if (!passes_access_check(s.group->member_list)) {
    trace("9");
    return rejected(StoreEnd::traced);
  }
  trace("6");
  Selection documents(s.documents);
  if (!find_document()) {
    trace("8");
    return rejected(StoreEnd::traced);
  }
  trace("7");
  if (!ensure_file(s.document.server_path)) return rejected(StoreEnd::quiet);
  stamp(s.document);
  if (!pwh_update(&s.document) || !pwh_receive_upload(s.document.server_path))
    return rejected(StoreEnd::quiet);
  return StoreEnd::traced;
}

}  // namespace

void store_document(const char* text, const char*) {
  // "10" follows the restored selections, so it is shown only once the steps' scope is left.
  if (take_store_steps(text) == StoreEnd::traced) trace("10");
}

void upload_end() {
  if (pwh_transfer_status()) answer_ok();
}

int16_t transfer_status() {
  return pwh_transfer_status();
}

}  // namespace korvex
