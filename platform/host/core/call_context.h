// What a module call acts on: the request being served (none during initialisation and
// shutdown) and the module called. The host sets the context around every call into a module;
// the C API's services find it with current_call(). Everything here lives on the module
// thread (the thread that runs the host's loop) and is touched by no other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/host.h"
#include "penwright/host_api.h"

namespace pw::host {

class HostState;
struct Module;

struct PendingRequest {
  std::uint64_t id = 0;
  // The session that asked: whoever submits the request holds it through the call, and a
  // request kept beyond the call (a listing's steps, an upload) holds it in `keeps_session`.
  // A hold taken for every request would cost two atomic writes (each a full fence) on the
  // module thread, which sets the host's pace.
  Session* session = nullptr;
  std::shared_ptr<Session> keeps_session;
  Module* module = nullptr;
  RequestKind kind = RequestKind::query;
  RequestText parsed;
  std::string data;
  std::shared_ptr<UploadSource> upload;
  AnswerHandler on_answer;
  pwh_header header{};
  std::optional<Answer> answer;  // the first answer the module gave
  // The room of an earlier request's answer, its tag's and its text's, for the next answer
  // (see renew()); empty.
  std::string tag_room;
  std::string text_room;
  bool delivered = false;
  pwh_routine step = nullptr;
  std::optional<std::filesystem::path> upload_target;
  std::uint64_t received = 0;  // the bytes of a store's file that arrived
  // Why the host refused it, for the client: the text of its rejection.
  std::string refusal;

  // Made new for the next request, but for the room of the strings every request writes
  // (its text, its answer's tag and text): a request served at once then costs the
  // allocator nothing on the module thread, which sets the host's pace.
  void renew();
};

struct CallContext {
  HostState* host = nullptr;
  Module* module = nullptr;
  PendingRequest* request = nullptr;
  CallContext* previous = nullptr;
};

// The call under way on this thread; null outside a module call.
CallContext* current_call();

// Makes `context` the current call for its scope (calls nest: a call may start another).
class CallScope {
 public:
  explicit CallScope(CallContext& context);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  CallContext& context_;
};

}  // namespace pw::host
