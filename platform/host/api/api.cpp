// The C API of the host: each function finds the host whose module call is running and hands
// the request to its services. Nothing here throws: every service reports by its result.
#include "penwright/host_api.h"

#include <cstring>
#include <string>

#include "core/dates.h"
#include "core/host_state.h"
#include "core/text.h"

using pw::host::current_call;
using pw::host::HostState;

namespace {

HostState* host() {
  pw::host::CallContext* call = current_call();
  return call ? call->host : nullptr;
}

// Texts returned outside a host's call (none is expected) still need somewhere to live.
const char* hold(int slot, std::string_view text) {
  if (HostState* h = host()) return h->hold(slot, text);
  thread_local std::string fallback[16];
  fallback[slot & 15].assign(text);
  return fallback[slot & 15].c_str();
}

enum Slot { kField = 10, kItem = 11, kRest = 12, kDate = 13, kTime = 14 };

std::string_view view(const char* text) {
  return text ? std::string_view(text) : std::string_view{};
}

}  // namespace

extern "C" {

void pwh_register_app(const pwh_app_descriptor* app) {
  if (HostState* h = host(); h && app) h->register_app(*app);
}

void pwh_register_module(const pwh_module_descriptor* module) {
  if (HostState* h = host(); h && module) h->register_module(*module);
}

const char* pwh_module_name(const char* definition_file) {
  HostState* h = host();
  return h && definition_file ? h->module_name(definition_file) : "";
}

void pwh_declare_user_area(size_t size) {
  if (HostState* h = host()) h->declare_user_area(size);
}

void* pwh_user_area(void) {
  HostState* h = host();
  return h ? h->user_area() : nullptr;
}

void pwh_register_late_hook(pwh_routine hook) {
  if (HostState* h = host()) h->register_late_hook(hook);
}

void pwh_late_hook_op(const char* text) {
  if (HostState* h = host()) h->late_hook_op(text);
}

pwh_options* pwh_open_options(const char* option_file) {
  HostState* h = host();
  return h ? h->open_options(option_file) : nullptr;
}

const char* pwh_option_text(int number) {
  HostState* h = host();
  return h ? h->option_text(number) : "";
}

void pwh_set_options(pwh_options* options) {
  if (HostState* h = host()) h->set_options(options);
}

void pwh_restore_options(void) {
  if (HostState* h = host()) h->restore_options();
}

pwh_records* pwh_open_records(const char* name, size_t record_length) {
  HostState* h = host();
  return h ? h->open_records(name, record_length) : nullptr;
}

void pwh_close_records(pwh_records* file) {
  if (HostState* h = host()) h->close_records(file);
}

void pwh_select_records(pwh_records* file) {
  if (HostState* h = host()) h->select_records(file);
}

void pwh_restore_records(void) {
  if (HostState* h = host()) h->restore_records();
}

int pwh_lookup(void* record, const void* key, int key_number, int operation, int) {
  HostState* h = host();
  return h ? h->lookup(record, key, key_number, operation) : 0;
}

int pwh_insert(const void* record) {
  HostState* h = host();
  return h ? h->insert(record) : 0;
}

int pwh_update(const void* record) {
  HostState* h = host();
  return h ? h->update(record) : 0;
}

int pwh_delete(void) {
  HostState* h = host();
  return h ? h->remove() : 0;
}

void* pwh_obtain_buffer(size_t size) {
  HostState* h = host();
  return h ? h->obtain_buffer(size) : nullptr;
}

int pwh_admit(const char* key) {
  HostState* h = host();
  return h ? h->admit(key) : 0;
}

const char* pwh_request_text(const pwh_header* header) {
  HostState* h = host();
  return h ? h->request_text(header) : "";
}

int pwh_command_is(const char* word, const char* text, int) {
  return pw::host::command_is(view(word), view(text)) ? 1 : 0;
}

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
  return h ? h->reply_header() : nullptr;
}

char* pwh_text_buffer(void) {
  HostState* h = host();
  return h ? h->text_buffer() : nullptr;
}

void pwh_reply(const pwh_header* header, int length, const char* text) {
  if (HostState* h = host()) h->reply(header, length, text);
}

void pwh_answer_put(int, int length, const char* text) {
  if (HostState* h = host()) h->answer_put(length, text);
}

void pwh_reject(void) {
  if (HostState* h = host()) h->reject();
}

int pwh_receive_upload(const char* path) {
  HostState* h = host();
  return h ? h->receive_upload(path) : 0;
}

int16_t pwh_transfer_status(void) {
  HostState* h = host();
  return h ? h->transfer_status() : 0;
}

void pwh_start_step(pwh_routine step) {
  if (HostState* h = host()) h->start_step(step);
}

const char* pwh_current_user(void) {
  HostState* h = host();
  return h ? h->current_user() : "";
}

int pwh_holds_key(const char* key) {
  HostState* h = host();
  return h ? h->holds_key(key) : 0;
}

// One pass over both texts, without measuring them first: the access check compares a user
// id with every member of a list.
int pwh_same_text(const char* a, const char* b) {
  auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  if (!a) a = "";
  if (!b) b = "";
  for (;; ++a, ++b) {
    if (fold(*a) != fold(*b)) return 0;
    if (*a == '\0') return 1;
  }
}

uint16_t pwh_today(void) {
  HostState* h = host();
  return h ? h->today() : 0;
}

uint16_t pwh_now(void) {
  HostState* h = host();
  return h ? h->now() : 0;
}

const char* pwh_date_text(uint16_t date) {
  return hold(kDate, pw::host::date_text(date));
}

const char* pwh_time_text(uint16_t time) {
  return hold(kTime, pw::host::time_text(time));
}

int pwh_find_first(pwh_find_block* block, const char* pattern, int) {
  HostState* h = host();
  return h ? h->find_first(block, pattern) : 0;
}

int pwh_find_next(pwh_find_block* block) {
  HostState* h = host();
  return h ? h->find_next(block) : 0;
}

int pwh_create_file(const char* path) {
  HostState* h = host();
  return h ? h->create_file(path) : PWH_FILE_FAILED;
}

int pwh_delete_file(const char* path) {
  HostState* h = host();
  return h ? h->delete_file(path) : PWH_FILE_FAILED;
}

void pwh_console(const char* summary, const char* detail) {
  if (HostState* h = host()) h->console(summary, detail);
}

}  // extern "C"
