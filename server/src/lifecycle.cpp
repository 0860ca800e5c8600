/*
 * Connects the module to the host: initialise registers the routines and hooks, then opens the
 * options and record files into the shared state, and shut_down closes the record files again.
 * Registration comes before the files are open, which works because the callbacks fetch the
 * handles from the state when they run.
 */
#include "lifecycle.h"

#include "dispatch.h"
#include "handlers.h"
#include "module_files.h"
#include "module_state.h"
#include "text_fields.h"

namespace korvex {
namespace {

constexpr int kAllAccessKeyOption = 1;
constexpr int kShutdownSlot = 8;  // the ninth hook slot

// The handles are cleared after closing so that the shared state keeps no stale ones.
void shut_down() noexcept {
  ModuleState& s = state();
  pwh_close_records(s.documents);
  pwh_close_records(s.groups);
  s.documents = nullptr;
  s.groups = nullptr;
}

// The option calls bracket the hook operation; a return added between them would skip the restore.
void late_hook() noexcept {
  pwh_set_options(state().options);
  pwh_late_hook_op("");
  pwh_restore_options();
}

void register_application() {
  // Static storage keeps the descriptor valid after this function returns, as the host is given
  // its address.
  static pwh_app_descriptor app{};
  copy_cut(app.name, "KORVEX");
  app.request = request_routine;
  app.put = put_routine;
  app.upload_end = upload_end;
  app.transfer_status = transfer_status;
  pwh_register_app(&app);
}

void register_module() {
  static pwh_module_descriptor module{};
  copy_cut(module.display_name, host_text(pwh_module_name(kDefinitionFile)));
  module.hooks[kShutdownSlot] = shut_down;
  pwh_register_module(&module);
}

// A key name too long to hold is dropped rather than cut: a cut name could be a key that
// someone else holds.
void read_all_access_key() {
  ModuleState& s = state();
  if (!copy_fitting(s.all_access_key, host_text(pwh_option_text(kAllAccessKeyOption))))
    s.all_access_key[0] = '\0';
}

}  // namespace

void initialise() noexcept {
  ModuleState& s = state();
  register_application();
  register_module();
  pwh_declare_user_area(sizeof(UserArea));
  // Opened before the key is read from option 1; late_hook uses the same handle later.
  s.options = pwh_open_options(kOptionFile);
  read_all_access_key();
  pwh_register_late_hook(late_hook);
  s.documents = pwh_open_records(kDocumentFile, sizeof(DocumentRecord));
  s.group = static_cast<GroupRecord*>(pwh_obtain_buffer(sizeof(GroupRecord)));
  s.groups = pwh_open_records(kGroupFile, sizeof(GroupRecord));
  pwh_console("Penwright Initialized", "");
}

}  // namespace korvex
