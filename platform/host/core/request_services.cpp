/*
 * Serves a module's questions about the request in the current call and stores its answer in that
 * request. Each service finds the request through served(), so nothing is passed between calls
 * except the session's work areas and the buffers kept here. The answering methods all end in
 * new_answer(), which lets the first answer stand and hands out the place where it is filled.
 */
#include "core/request_services.h"

#include <cstring>

#include "core/module_registry.h"
#include "core/text.h"
#include "penwright/base/log.h"

namespace pw::host {
namespace {

std::uint64_t get_u64(const unsigned char* at) {
  std::uint64_t v = 0;
  // Reads the lowest byte first in memory: starting from at[7] leaves at[0] in the low bits, so
  // bytes 2, 1 and six zeros give 258.
  for (int i = 7; i >= 0; --i) v = v << 8 | at[i];
  return v;
}

PendingRequest* served() {
  CallContext* call = current_call();
  return call ? call->request : nullptr;
}

}  // namespace

int RequestServices::admit(const char* key) {
  PendingRequest* request = served();
  if (!request || !request->session->is_open()) return 0;
  // With no key named, an open session is enough.
  return (!key || !*key) ? 1 : holds_key(key);
}

const char* RequestServices::request_text(const pwh_header* header) {
  PendingRequest* request = served();
  if (!request) return "";
  if (header && get_u64(header->bytes) != request->id)
    log::warning("a module asked for the text of another request than the one being served");
  return request->parsed.text.c_str();
}

void* RequestServices::user_area() {
  CallContext* call = current_call();
  if (!call || !call->request || !call->module) return nullptr;
  auto& areas = call->request->session->areas_;
  if (call->module->index >= areas.size()) return nullptr;
  auto& area = areas[call->module->index];
  // A session's area may be smaller than the size the module has declared since. Growing zeroes
  // the added bytes and keeps the old ones, but can move the area, so earlier pointers into it
  // must not be reused.
  if (area.size() < call->module->user_area_size) area.resize(call->module->user_area_size, 0);
  return area.empty() ? nullptr : area.data();
}

const char* RequestServices::current_user() {
  PendingRequest* request = served();
  if (!request) return "";
  // Account ids are at most 29 bytes (the user store refuses longer ones), and the session's
  // copy outlives the call: no copy needed on this path, which the access check takes often.
  const std::string& id = request->session->user_id();
  if (id.size() < PWH_USER_ID_SIZE) return id.c_str();
  // Cut to leave room for the terminator; the text lasts until the next overlong id replaces it.
  user_text_.assign(id, 0, PWH_USER_ID_SIZE - 1);
  return user_text_.c_str();
}

int RequestServices::holds_key(const char* key) {
  PendingRequest* request = served();
  if (!request || !key || !*key) return 0;
  for (const auto& held : request->session->account().keys)
    if (same_text(held, key)) return 1;
  return 0;
}

Answer* RequestServices::new_answer(PendingRequest* request) {
  if (!request) {
    log::warning("a module answered outside a request");
    return nullptr;
  }
  if (request->answer) {
    log::warning("a module answered a request twice; the first answer stands");
    return nullptr;
  }
  Answer& made = request->answer.emplace();
  // The request's own strings are swapped in so that filling the answer can reuse their capacity.
  made.tag.swap(request->tag_room);
  made.text.swap(request->text_room);
  return &made;
}

void RequestServices::answer(Answer answer) {
  if (Answer* made = new_answer(served())) *made = std::move(answer);
}

void RequestServices::reply(const pwh_header* header, int length, const char* text) {
  PendingRequest* request = served();
  if (!request || !header) return answer(Answer{});
  std::size_t size = 0;
  if (text && length >= 0)
    size = static_cast<std::size_t>(length);
  else if (text == text_buffer_.data())
    size = strnlen(text, text_buffer_.size());
  else if (text)
    size = std::strlen(text);
  // Made where it stays until it is delivered: an answer moved is a path cleared, each time.
  Answer* reply = new_answer(request);
  if (!reply) return;
  reply->kind = Answer::Kind::reply;
  const char* tag = reinterpret_cast<const char*>(header->bytes + PWH_REPLY_TAG_OFFSET);
  reply->tag.assign(tag, strnlen(tag, PWH_REPLY_TAG_SIZE - 1));
  reply->text.assign(text ? text : "", size);
  if (same_text(request->parsed.prefix, "saf") && request->kind == RequestKind::query) {
    auto file = drives_.resolve(reply->text);
    // The answer already sits in the request, so it is reset to the same empty answer that
    // reject() gives, and it still counts as the first one.
    if (!file) {
      log::warning("a module named a file outside the drives: " + file.error().message);
      *reply = Answer{};
      return;
    }
    reply->kind = Answer::Kind::file;
    reply->file = std::move(*file);
  }
}

void RequestServices::answer_put(int length, const char* text) {
  Answer ok;
  ok.kind = Answer::Kind::ok;
  ok.text.assign(text ? text : "",
                 text ? (length >= 0 ? static_cast<std::size_t>(length) : std::strlen(text)) : 0);
  answer(std::move(ok));
}

void RequestServices::reject() {
  answer(Answer{});
}

void RequestServices::start_step(pwh_routine step) {
  PendingRequest* request = served();
  if (request && step) request->step = step;
}

}  // namespace pw::host
