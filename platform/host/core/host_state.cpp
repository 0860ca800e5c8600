/*
 * Brings the host up from its configuration, runs module code and sees each request through to its
 * answer. submit() fills a pending request and calls the module; the outcome is an answer
 * delivered at once, a listing continued step by step from the event loop, or an upload that ends
 * in end_upload(). Module calls go through call_module(), which commits the record files before an
 * answer is delivered, so a change that cannot be stored turns the answer into a rejection.
 * start() must succeed before requests are served, and after shutdown() posted listing steps do
 * nothing.
 */
#include "core/host_state.h"

#include <asio/post.hpp>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/config_files.h"
#include "core/data_dir.h"
#include "penwright/base/log.h"

namespace pw::host {
namespace {

void put_u64(unsigned char* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

void put_u32(unsigned char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Little-endian layout: request number in bytes 0 to 7, session number in 8 to 11, 1 in byte 12
// for a put. A longer tag is cut, keeping a zero at its end.
pwh_header make_header(std::uint64_t request, std::uint32_t session, RequestKind kind,
                       std::string_view tag) {
  pwh_header header{};
  put_u64(header.bytes, request);
  put_u32(header.bytes + 8, session);
  header.bytes[12] = kind == RequestKind::put ? 1 : 0;
  std::size_t n = std::min<std::size_t>(tag.size(), PWH_REPLY_TAG_SIZE - 1);
  std::memcpy(header.bytes + PWH_REPLY_TAG_OFFSET, tag.data(), n);
  return header;
}

}  // namespace

// ---- Life cycle ----------------------------------------------------------------------------

HostState::HostState(HostOptions options)
    : options_(std::move(options)),
      modules_(options_.data_dir),
      option_files_(options_.data_dir),
      record_files_(options_.data_dir, loop_) {
  if (!options_.clock) options_.clock = std::make_shared<SystemClock>();
}

HostState::~HostState() {
  shutdown();
  // shutdown() returns early when it ran before or start() did not get far enough, so commits are
  // waited for here too.
  if (uploads_) uploads_->wait_for_commits();
}

Expected<void, HostError> HostState::start() {
  auto config = read_host_config(options_.data_dir);
  if (!config) return unexpected(HostError{config.error().message});
  for (auto& [letter, folder] : config->drives) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
      return unexpected(HostError{std::string("drive ") + letter + ": folder " + folder.string() +
                                  " does not exist"});
  }
  drives_ = std::make_unique<Drives>(config->drives);
  limits_ = config->limits;
  record_files_.set_tuning(config->record_files);
  auto users = UserStore::open(users_db_path(options_.data_dir));
  if (!users) return unexpected(HostError{users.error().message});
  sessions_ = std::make_unique<Sessions>(std::move(*users));
  auto audit =
      AuditHook::open(audit_db_path(options_.data_dir), config->audit_days, options_.clock);
  if (!audit) return unexpected(audit.error());
  audit_ = std::move(*audit);
  uploads_ = std::make_unique<Uploads>(
      loop_, *drives_, limits_,
      [this](const std::shared_ptr<PendingRequest>& request, bool ok) { end_upload(request, ok); });
  // finish_call() uses this after every module call, so it must exist before the first module is
  // loaded.
  drive_files_ = std::make_unique<DriveFiles>(*drives_, *uploads_);
  requests_ = std::make_unique<RequestServices>(*drives_);
  // Set before the modules load: if one fails, the destructor's shutdown() still calls the
  // shutdown hooks of those already loaded.
  started_ = true;
  for (const auto& name : config->modules)
    if (auto ok = load_module(name); !ok) return ok;
  // Late hooks wait until every module has run its init routine.
  for (auto& module : modules_.modules())
    for (auto hook : module.late_hooks) call_module(module, nullptr, hook);
  return {};
}

Expected<void, HostError> HostState::load_module(const std::string& name) {
  auto library = LoadedLibrary::open(module_path(name));
  if (!library) return unexpected(HostError{library.error().message});
  auto init = library->init_routine(name);
  if (!init) return unexpected(HostError{init.error().message});
  Module& module = modules_.add(name, std::move(*library));
  // Empties the list, so the reads reported below are this module's own.
  option_files_.take_empty_reads();
  call_module(module, nullptr, *init);
  if (!module.setup_errors.empty())
    return unexpected(
        HostError{"module " + name + " cannot start: " + module.setup_errors.front()});
  if (!module.app) log::warning("module " + name + " registered no application");
  for (const auto& option : option_files_.take_empty_reads())
    console(option.c_str(), "An empty key is held by nobody: no user passes its checks");
  return {};
}

void HostState::shutdown() {
  if (shut_down_ || !started_) return;
  // Set first, so that a second call, a posted listing step or the end of an upload finds it and
  // stops short.
  shut_down_ = true;
  // A file whose upload was complete is kept: its rename finishes before the host stops.
  uploads_->wait_for_commits();
  auto& modules = modules_.modules();
  // Reverse load order, with the record files still open for the hooks' last changes, which
  // call_module() commits.
  for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
    if (it->descriptor && it->descriptor->hooks[PWH_HOOK_SLOTS - 1])
      call_module(*it, nullptr, it->descriptor->hooks[PWH_HOOK_SLOTS - 1]);
  }
  record_files_.close_all();
}

// ---- Module calls -------------------------------------------------------------------------

template <class F>
void HostState::call_module(Module& module, PendingRequest* request, F&& call) {
  CallContext context{this, &module, request, nullptr};
  std::size_t depth = record_files_.selection_depth();
  {
    // The context is current only while the module's code runs; the scope ends before the commit,
    // and a nested call gives its caller's context back.
    CallScope scope(context);
    call();
  }
  record_files_.rebalance(depth, module.name);
  finish_call(request);
}

void HostState::finish_call(PendingRequest* request) {
  drive_files_->end_searches();
  // Within a listing's batch the walks go on from step to step; schedule_step() ends them after
  // the batch.
  if (!steps_.in_batch()) record_files_.end_walks();
  record_files_.shared_reads().end_off_loop();
  if (record_files_.commit_all() || !request) return;
  // A rejection promises no change, so the failed commit leaves it, with its text, as it is.
  if (request->answer && request->answer->kind == Answer::Kind::reject) return;
  // Also a store that has no answer yet: its upload must not start, nor be answered "OK",
  // for a record that was not written.
  log::error("a change could not be stored; the request is rejected");
  request->answer = Answer{};
  request->upload_target.reset();
}

void HostState::deliver(PendingRequest& request, Answer&& answer) {
  if (request.delivered) return;
  // Also tells schedule_step() to drop a listing that was displaced and rejected while its next
  // step was posted.
  request.delivered = true;
  if (answer.kind == Answer::Kind::reject && !request.refusal.empty())
    answer.text = request.refusal;
  // Recorded before the session check, so the answer of a closed session is audited too.
  if (audit_) audit_->record(request, answer);
  // A closed session's work is dropped: its answers reach nobody (see Host::close_session).
  if (request.on_answer && request.session->is_open()) request.on_answer(answer);
}

// ---- Sessions and requests ----------------------------------------------------------------

Expected<std::shared_ptr<Session>, HostError> HostState::open_session(std::string_view user_id) {
  return sessions_->open(user_id, modules_);
}

void HostState::close_session(Session& session) {
  sessions_->close(session);
}

AccountCheck HostState::check_account(Session& session) {
  return sessions_->check(session);
}

void HostState::submit(const std::shared_ptr<Session>& session, Request&& request,
                       AnswerHandler on_answer) {
  // Taking the spare leaves the slot empty, so a submit() made from within this one gets a request
  // of its own.
  std::shared_ptr<PendingRequest> pending = std::move(spare_request_);
  if (!pending) pending = std::make_shared<PendingRequest>();
  pending->id = next_request_++;
  pending->session = session.get();
  pending->kind = request.kind;
  parse_request_text(request.text, pending->parsed);
  pending->data = std::move(request.data);
  pending->upload = std::move(request.upload);
  pending->on_answer = std::move(on_answer);
  pending->header = make_header(pending->id, session->id(), request.kind, request.tag);
  pending->module = modules_.for_app(request.app);
  // Answer{} is a rejection by default, so an unknown application is rejected without a module
  // call.
  if (!pending->module || !session->is_open()) {
    deliver(*pending, Answer{});
    return;
  }
  const pwh_app_descriptor& app = *pending->module->app;
  call_module(*pending->module, pending.get(), [&] {
    if (pending->kind == RequestKind::query)
      app.request(0, &pending->header);
    else
      app.put(&pending->header, 0, pending->data.c_str());
  });
  after_request_call(pending, session);
  keep_for_reuse(std::move(pending));
}

// A request that nothing kept (no listing's steps, no upload: neither holds it, nor a weak
// reference to it) is the next one's.
void HostState::keep_for_reuse(std::shared_ptr<PendingRequest> request) {
  // keeps_session marks requests that became listings or uploads; a use count above 1 means that
  // somebody else still holds the request.
  if (request->keeps_session || request.use_count() != 1) return;
  request->renew();
  spare_request_ = std::move(request);
}

// An answer is delivered once (see deliver()), so it is handed over as it lies in the request,
// which is done with it.
void HostState::after_request_call(const std::shared_ptr<PendingRequest>& request,
                                   const std::shared_ptr<Session>& session) {
  if (request->answer) {
    deliver(*request, std::move(*request->answer));
  } else if (request->step) {
    request->keeps_session = session;
    // A listing that this one displaces loses its step and is rejected, so its client is not left
    // waiting.
    if (auto older = steps_.take_over(request)) {
      older->step = nullptr;
      deliver(*older, Answer{});
    }
    schedule_step(request);
  } else if (request->upload_target) {
    request->keeps_session = session;
    uploads_->start(request);
  } else {
    log::warning("module " + request->module->name + " left \"" + request->parsed.text +
                 "\" unanswered; rejected");
    deliver(*request, Answer{});
  }
}

void HostState::schedule_step(const std::shared_ptr<PendingRequest>& request) {
  // One batch per posted handler, so other work of the loop gets its turn between the batches of a
  // long listing.
  asio::post(loop_, [this, request] {
    if (!request->session->is_open() || shut_down_ || request->delivered) return;
    steps_.run_batch(*request,
                     [&] { call_module(*request->module, request.get(), request->step); });
    record_files_.end_walks();
    if (request->answer)
      deliver(*request, std::move(*request->answer));
    else
      schedule_step(request);
  });
}

void HostState::end_upload(const std::shared_ptr<PendingRequest>& request, bool ok) {
  uploads_->set_transfer_status(ok);
  if (shut_down_) return;
  const pwh_app_descriptor& app = *request->module->app;
  if (app.upload_end) call_module(*request->module, request.get(), app.upload_end);
  if (app.transfer_status) {
    std::int16_t status = 0;
    // Called without the request, so a failed commit here cannot change the answer upload_end has
    // set.
    call_module(*request->module, nullptr, [&] { status = app.transfer_status(); });
    log::debug("transfer status of " + request->module->name + ": " + std::to_string(status));
  }
  deliver(*request, request->answer ? *request->answer : Answer{});
}

// ---- Services of the host itself -----------------------------------------------------------

std::uint16_t HostState::today() {
  return pack_date(local_time(options_.clock->now()));
}

std::uint16_t HostState::now() {
  return pack_time(local_time(options_.clock->now()));
}

void HostState::console(const char* summary, const char* detail) {
  if (options_.console) options_.console(summary ? summary : "", detail ? detail : "");
}

// The pointer holds until the next hold() with the same slot, which overwrites the text.
const char* HostState::hold(int slot, std::string_view text) {
  std::string& held = held_texts_[slot];
  held.assign(text);
  return held.c_str();
}

}  // namespace pw::host
