// What a module asks of the request it is serving: whether its user is admitted, its text,
// its user and keys, its work area, and its answer (a reply, a named file, "OK", a rejection
// or a listing step); and the module-wide reply header and shared text buffer those use.
//
// The drives are constant after construction; the rest is the module thread's. Each service
// acts on the call under way (current_call()) and does nothing outside a request.
#pragma once

#include <string>
#include <vector>

#include "core/call_context.h"
#include "drives/drives.h"
#include "penwright/host_api.h"

namespace pw::host {

class RequestServices {
 public:
  explicit RequestServices(const Drives& drives) : drives_(drives) {}

  int admit(const char* key);
  const char* request_text(const pwh_header* header);
  void* user_area();
  const char* current_user();
  int holds_key(const char* key);

  // Replies with `text` (length -1: up to the terminator) and the reply tag of `header`; for
  // a "saf" query the text names the file to send, which must lie on the drives.
  void reply(const pwh_header* header, int length, const char* text);
  void answer_put(int length, const char* text);
  void reject();
  void start_step(pwh_routine step);

  pwh_header* reply_header() { return &reply_header_; }
  char* text_buffer() { return text_buffer_.data(); }

 private:
  void answer(Answer answer);
  // The answer of `request` (the one served), to be filled in place; null (and logged)
  // outside a request and for a second answer, which is dropped.
  Answer* new_answer(PendingRequest* request);

  const Drives& drives_;
  pwh_header reply_header_{};
  std::vector<char> text_buffer_ = std::vector<char>(PWH_TEXT_BUFFER_SIZE, 0);
  std::string user_text_;
};

}  // namespace pw::host
