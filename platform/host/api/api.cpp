// The C API of the host: each function finds the host whose module call is running and hands
// the request to the part of it that serves it. Nothing here throws: every service reports by
// its result.
#include "penwright/host_api.h"

#include <cstring>
#include <string>

#include "core/dates.h"
#include "core/host_state.h"
#include "core/text.h"

using pw::host::current_call;
using pw::host::HostState;
using pw::host::Module;
using pw::host::PendingRequest;

namespace {

// Null when no module call is running. The services test for this and then do nothing or return a
// neutral result such as 0, null or an empty text.
HostState* host() {
  pw::host::CallContext* call = current_call();
  return call ? call->host : nullptr;
}

// The module being called, for the services that register something of it.
Module* calling_module() {
  pw::host::CallContext* call = current_call();
  return call ? call->module : nullptr;
}

// Can be null although a host is there, so a service that needs the request tests both.
PendingRequest* served_request() {
  pw::host::CallContext* call = current_call();
  return call ? call->request : nullptr;
}

// Texts returned outside a host's call (none is expected) still need somewhere to live.
const char* hold(int slot, std::string_view text) {
  if (HostState* h = host()) return h->hold(slot, text);
  thread_local std::string fallback[16];
  // The mask keeps the index within the 16 strings: 14 stays 14, and 16 would become 0. The text
  // is copied, and the pointer holds until the same thread uses that slot again.
  fallback[slot & 15].assign(text);
  return fallback[slot & 15].c_str();
}

// Each text service has a slot of its own, so a field and an item can be used side by side. Two
// calls of the same service share one, so a caller should copy the first result before asking for
// the second.
enum Slot { kField = 10, kItem = 11, kRest = 12, kDate = 13, kTime = 14 };

// A string_view must not be built from a null pointer, so null is read as an empty text.
std::string_view view(const char* text) {
  return text ? std::string_view(text) : std::string_view{};
}

}  // namespace

extern "C" {

// Registration needs the module as well as the host. If either or the descriptor is null, the call
// is dropped without a report.
void pwh_register_app(const pwh_app_descriptor* app) {
  HostState* h = host();
  Module* module = calling_module();
  if (h && module && app) h->modules().register_app(*module, *app);
}

void pwh_register_module(const pwh_module_descriptor* module) {
  HostState* h = host();
  Module* calling = calling_module();
  if (h && calling && module) h->modules().register_module(*calling, *module);
}

// Without a host or a file name the answer is an empty text, not null, so a caller can read it
// without a test.
const char* pwh_module_name(const char* definition_file) {
  HostState* h = host();
  return h && definition_file ? h->modules().module_name(definition_file) : "";
}

void pwh_declare_user_area(size_t size) {
  HostState* h = host();
  if (Module* module = calling_module(); h && module) h->modules().declare_user_area(*module, size);
}

// The size is declared for a module, but the area itself is asked of the part that handles
// requests.
void* pwh_user_area(void) {
  HostState* h = host();
  return h ? h->requests().user_area() : nullptr;
}

void pwh_register_late_hook(pwh_routine hook) {
  HostState* h = host();
  if (Module* module = calling_module(); h && module)
    h->modules().register_late_hook(*module, hook);
}

void pwh_late_hook_op(const char* text) {
  if (HostState* h = host()) h->modules().late_hook_op(text);
}

// The calling module is passed on even when it is null; only a missing host ends the call here.
pwh_options* pwh_open_options(const char* option_file) {
  HostState* h = host();
  return h ? h->options().open(option_file, calling_module()) : nullptr;
}

const char* pwh_option_text(int number) {
  HostState* h = host();
  return h ? h->options().text(number) : "";
}

void pwh_set_options(pwh_options* options) {
  if (HostState* h = host()) h->options().set(options);
}

void pwh_restore_options(void) {
  if (HostState* h = host()) h->options().restore();
}

pwh_records* pwh_open_records(const char* name, size_t record_length) {
  HostState* h = host();
  return h ? h->records().open(name, record_length, calling_module()) : nullptr;
}

void pwh_close_records(pwh_records* file) {
  if (HostState* h = host()) h->records().close(file);
}

// Lookup, insert, update and delete are not told which file to use. They depend on state in the
// records part, so the order of open, select and restore calls matters to them.
void pwh_select_records(pwh_records* file) {
  if (HostState* h = host()) h->records().select(file);
}

void pwh_restore_records(void) {
  if (HostState* h = host()) h->records().restore();
}

// The last parameter is accepted and ignored. A result of 0 also stands for a call made without a
// host.
int pwh_lookup(void* record, const void* key, int key_number, int operation, int) {
  HostState* h = host();
  return h ? h->records().lookup(record, key, key_number, operation) : 0;
}

int pwh_insert(const void* record) {
  HostState* h = host();
  return h ? h->records().insert(record) : 0;
}

int pwh_update(const void* record) {
  HostState* h = host();
  return h ? h->records().update(record) : 0;
}

int pwh_delete(void) {
  HostState* h = host();
  return h ? h->records().remove() : 0;
}

// The buffer is obtained in the name of the calling module, so without one the result is null,
// which a caller has to test for.
void* pwh_obtain_buffer(size_t size) {
  HostState* h = host();
  Module* module = calling_module();
  return h && module ? h->modules().obtain_buffer(*module, size) : nullptr;
}

// Without a host the answer is 0, so a caller that uses it as a condition does not go on.
int pwh_admit(const char* key) {
  HostState* h = host();
  return h ? h->requests().admit(key) : 0;
}

const char* pwh_request_text(const pwh_header* header) {
  HostState* h = host();
  return h ? h->requests().request_text(header) : "";
}

// Works on its arguments alone and so needs no running call. The last parameter is ignored.
int pwh_command_is(const char* word, const char* text, int) {
  return pw::host::command_is(view(word), view(text)) ? 1 : 0;
}

// A C caller needs a text that ends in NUL and outlives this call, so the field is put into a
// slot.
const char* pwh_field(const char* text, int index, const char* separators) {
  return hold(kField, pw::host::field(view(text), index, view(separators)));
}

const char* pwh_item(const char* list, int index) {
  return hold(kItem, pw::host::item(view(list), index));
}

int pwh_item_count(const char* list) {
  return pw::host::item_count(view(list));
}

const char* pwh_rest_of_text(const char* text) {
  return hold(kRest, pw::host::rest_of_text(view(text)));
}

pwh_header* pwh_reply_header(void) {
  HostState* h = host();
  return h ? h->requests().reply_header() : nullptr;
}

char* pwh_text_buffer(void) {
  HostState* h = host();
  return h ? h->requests().text_buffer() : nullptr;
}

void pwh_reply(const pwh_header* header, int length, const char* text) {
  if (HostState* h = host()) h->requests().reply(header, length, text);
}

// The first parameter is ignored; only the length and the text are passed on.
void pwh_answer_put(int, int length, const char* text) {
  if (HostState* h = host()) h->requests().answer_put(length, text);
}

void pwh_reject(void) {
  if (HostState* h = host()) h->requests().reject();
}

// An upload belongs to the request being served, so outside one the answer is 0 and the path is
// not used.
int pwh_receive_upload(const char* path) {
  HostState* h = host();
  PendingRequest* request = served_request();
  return h && request ? h->uploads().receive(*request, path) : 0;
}

int16_t pwh_transfer_status(void) {
  HostState* h = host();
  return h ? h->uploads().transfer_status() : 0;
}

void pwh_start_step(pwh_routine step) {
  if (HostState* h = host()) h->requests().start_step(step);
}

const char* pwh_current_user(void) {
  HostState* h = host();
  return h ? h->requests().current_user() : "";
}

int pwh_holds_key(const char* key) {
  HostState* h = host();
  return h ? h->requests().holds_key(key) : 0;
}

// One pass over both texts, without measuring them first: the access check compares a user
// id with every member of a list.
int pwh_same_text(const char* a, const char* b) {
  // Folds only a to z, whatever the locale: "smith" equals "SMITH", while bytes outside ASCII have
  // to be identical.
  auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  // Null is read as an empty text, so null and "" count as the same.
  if (!a) a = "";
  if (!b) b = "";
  for (;; ++a, ++b) {
    // Tested before the end of the text, so different lengths are caught here: for "ab" and "abc"
    // the third step compares NUL with C and returns 0. The test below is then reached only with
    // equal characters, and a NUL means both texts have ended.
    if (fold(*a) != fold(*b)) return 0;
    if (*a == '\0') return 1;
  }
}

// Outside a call the result is 0, which pwh_date_text would still turn into some text.
uint16_t pwh_today(void) {
  HostState* h = host();
  return h ? h->today() : 0;
}

uint16_t pwh_now(void) {
  HostState* h = host();
  return h ? h->now() : 0;
}

// The conversion needs no host, and hold has its own storage when there is none.
const char* pwh_date_text(uint16_t date) {
  return hold(kDate, pw::host::date_text(date));
}

const char* pwh_time_text(uint16_t time) {
  return hold(kTime, pw::host::time_text(time));
}

// The pattern is given only here, so pwh_find_next depends on a search begun with this call. The
// last parameter is ignored.
int pwh_find_first(pwh_find_block* block, const char* pattern, int) {
  HostState* h = host();
  return h ? h->drive_files().find_first(block, pattern) : 0;
}

int pwh_find_next(pwh_find_block* block) {
  HostState* h = host();
  return h ? h->drive_files().find_next(block) : 0;
}

// Without a host this reports PWH_FILE_FAILED, where the search functions return 0.
int pwh_create_file(const char* path) {
  HostState* h = host();
  return h ? h->drive_files().create_file(path) : PWH_FILE_FAILED;
}

int pwh_delete_file(const char* path) {
  HostState* h = host();
  return h ? h->drive_files().delete_file(path) : PWH_FILE_FAILED;
}

// Outside a call the message is dropped.
void pwh_console(const char* summary, const char* detail) {
  if (HostState* h = host()) h->console(summary, detail);
}

}  // extern "C"
