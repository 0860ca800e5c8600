// The host as its programs see it, the call context of the module thread, and its requests.
#include "core/host.h"

#include "core/host_state.h"

namespace pw::host {
namespace {

// initial-exec: the host library is linked, never dlopen()ed, so its TLS needs no lookup.
__attribute__((tls_model("initial-exec"))) thread_local CallContext* g_current = nullptr;

}  // namespace

CallContext* current_call() {
  return g_current;
}

CallScope::CallScope(CallContext& context) : context_(context) {
  context_.previous = g_current;
  g_current = &context_;
}

CallScope::~CallScope() {
  g_current = context_.previous;
}

// Field by field: building a new request and moving it in costs more than the allocations
// it saves. A field added to PendingRequest is reset here.
void PendingRequest::renew() {
  id = 0;
  session = nullptr;
  keeps_session.reset();
  module = nullptr;
  kind = RequestKind::query;
  parsed.prefix.clear();
  parsed.options.clear();
  parsed.text.clear();
  data.clear();
  upload.reset();
  on_answer = nullptr;
  header = pwh_header{};
  if (answer) {
    tag_room.swap(answer->tag);
    text_room.swap(answer->text);
    answer.reset();
  }
  tag_room.clear();
  text_room.clear();
  delivered = false;
  step = nullptr;
  upload_target.reset();
  received = 0;
  refusal.clear();
}

// ---- Host --------------------------------------------------------------------------------

Host::Host(std::unique_ptr<HostState> state) : state_(std::move(state)) {}
Host::~Host() = default;

Expected<std::unique_ptr<Host>, HostError> Host::open(HostOptions options) {
  auto state = std::make_unique<HostState>(std::move(options));
  if (auto ok = state->start(); !ok) return unexpected(ok.error());
  return std::unique_ptr<Host>(new Host(std::move(state)));
}

void Host::shutdown() {
  state_->shutdown();
}
asio::io_context& Host::loop() {
  return state_->loop();
}
UserStore& Host::users() {
  return state_->users();
}
const Drives& Host::drives() const {
  return state_->drives();
}
const HostLimits& Host::limits() const {
  return state_->limits();
}
const std::filesystem::path& Host::data_dir() const {
  return state_->data_dir();
}
std::size_t Host::selection_depth() const {
  return state_->records().selection_depth();
}
std::string Host::display_name(std::string_view module) const {
  return state_->modules().display_name(module);
}
std::vector<std::string> Host::applications() const {
  return state_->modules().applications();
}
std::vector<std::string> Host::closed_record_files() const {
  return state_->records().closed();
}
std::vector<std::string> Host::late_hook_texts() const {
  return state_->modules().late_hook_texts();
}

Expected<std::shared_ptr<Session>, HostError> Host::open_session(std::string_view user_id) {
  return state_->open_session(user_id);
}

void Host::close_session(Session& session) {
  state_->close_session(session);
}

AccountCheck Host::check_account(Session& session) {
  return state_->check_account(session);
}

void Host::submit(const std::shared_ptr<Session>& session, Request&& request,
                  AnswerHandler on_answer) {
  state_->submit(session, std::move(request), std::move(on_answer));
}

}  // namespace pw::host
