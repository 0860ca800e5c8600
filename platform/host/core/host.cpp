#include "core/host.h"

#include <asio/post.hpp>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>

#include "core/data_dir.h"
#include "core/host_state.h"
#include "core/text.h"
#include "penwright/base/log.h"

namespace pw::host {
namespace {

const char* const kDiskFull = "The host's disk is full: the file was not stored";

// Sets the call context for the duration of one module call.
class CallScope {
 public:
  explicit CallScope(CallContext& context);
  ~CallScope();

 private:
  CallContext& context_;
};

// initial-exec: the host library is linked, never dlopen()ed, so its TLS needs no lookup.
__attribute__((tls_model("initial-exec"))) thread_local CallContext* g_current = nullptr;

CallScope::CallScope(CallContext& context) : context_(context) {
  context_.previous = g_current;
  g_current = &context_;
}

CallScope::~CallScope() {
  g_current = context_.previous;
}

void put_u64(unsigned char* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

void put_u32(unsigned char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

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

CallContext* current_call() {
  return g_current;
}

// ---- HostState: life cycle ----------------------------------------------------------------

HostState::HostState(HostOptions options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = std::make_shared<SystemClock>();
}

HostState::~HostState() {
  shutdown();
  wait_for_commits();
}

void HostState::note_setup_error(std::string message) {
  log::error(message);
  setup_errors_.push_back(std::move(message));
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
  auto users = UserStore::open(users_db_path(options_.data_dir));
  if (!users) return unexpected(HostError{users.error().message});
  users_ = std::move(*users);
  auto audit = AuditTrail::open(audit_db_path(options_.data_dir));
  if (!audit) return unexpected(HostError{audit.error().message});
  audit_ = std::move(*audit);
  audit_keep_ = std::chrono::hours(24 * config->audit_days);
  prune_audit(options_.clock->now(), true);
  started_ = true;
  for (const auto& name : config->modules)
    if (auto ok = load_module(name); !ok) return ok;
  for (auto& module : modules_)
    for (auto hook : module.late_hooks) call_module(module, nullptr, hook);
  return {};
}

Expected<void, HostError> HostState::load_module(const std::string& name) {
  auto library = LoadedLibrary::open(module_path(name));
  if (!library) return unexpected(HostError{library.error().message});
  auto init = library->init_routine(name);
  if (!init) return unexpected(HostError{init.error().message});
  Module& module = modules_.emplace_back();
  module.name = name;
  module.index = modules_.size() - 1;
  module.library = std::move(*library);
  empty_options_read_.clear();
  call_module(module, nullptr, *init);
  if (!setup_errors_.empty())
    return unexpected(HostError{"module " + name + " cannot start: " + setup_errors_.front()});
  if (!module.app) log::warning("module " + name + " registered no application");
  for (const auto& option : empty_options_read_)
    console(option.c_str(), "An empty key is held by nobody: no user passes its checks");
  return {};
}

void HostState::shutdown() {
  if (shut_down_ || !started_) return;
  shut_down_ = true;
  // A file whose upload was complete is kept: its rename finishes before the host stops.
  wait_for_commits();
  for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) {
    if (it->descriptor && it->descriptor->hooks[PWH_HOOK_SLOTS - 1])
      call_module(*it, nullptr, it->descriptor->hooks[PWH_HOOK_SLOTS - 1]);
  }
  kept_reads_timer_.cancel();
  release_reads(false);
  for (auto& records : record_files_) close_records(&records);
}

// ---- Module calls -------------------------------------------------------------------------

template <class F>
void HostState::call_module(Module& module, PendingRequest* request, F&& call) {
  CallContext context{this, &module, request, nullptr};
  std::size_t depth = selections_.size();
  {
    CallScope scope(context);
    call();
  }
  if (selections_.size() != depth) {
    log::warning("module " + module.name + " left the record file selection unbalanced (" +
                 std::to_string(selections_.size()) + " instead of " + std::to_string(depth) + ")");
    selections_.resize(std::min(depth, selections_.size()));
  }
  finish_call(request);
}

void HostState::finish_call(PendingRequest* request) {
  finds_.clear();
  if (!in_step_batch_) end_reads();
  // Called from outside the loop (a program serving one request at a time), nothing would
  // end the shared reads before the caller's next change elsewhere: end them with the call.
  if (shared_reads_end_posted_ && !loop_.get_executor().running_in_this_thread())
    release_reads(false);
  if (commit_all() || !request) return;
  if (request->answer && request->answer->kind == Answer::Kind::reject) return;
  // Also a store that has no answer yet: its upload must not start, nor be answered "OK",
  // for a record that was not written.
  log::error("a change could not be stored; the request is rejected");
  request->answer = Answer{};
  request->upload_target.reset();
}

bool HostState::commit_all() {
  bool ok = true;
  for (auto& records : record_files_) {
    if (!records.file || !records.file->in_transaction()) continue;
    if (auto done = records.file->commit(); !done) {
      log::error("cannot commit " + records.name + ": " + done.error().message);
      records.file->rollback();
      ok = false;
    }
  }
  return ok;
}

Module* HostState::module_for_app(std::string_view app) {
  for (auto& module : modules_)
    if (module.app &&
        same_text(std::string_view(module.app->name, strnlen(module.app->name, PWH_APP_NAME_SIZE)),
                  app))
      return &module;
  return nullptr;
}

void HostState::deliver(PendingRequest& request, Answer answer) {
  if (request.delivered) return;
  request.delivered = true;
  if (answer.kind == Answer::Kind::reject && !request.refusal.empty())
    answer.text = request.refusal;
  audit(request, answer);
  if (request.on_answer) request.on_answer(answer);
}

// ---- Sessions and requests ----------------------------------------------------------------

Expected<std::shared_ptr<Session>, HostError> HostState::open_session(std::string_view user_id) {
  note_user_commits();
  auto account = users_->find(user_id);
  if (!account) return unexpected(HostError{account.error().message});
  auto session = std::make_shared<Session>();
  session->id_ = next_session_++;
  session->account_ = std::move(*account);
  session->accounts_seen_ = accounts_generation_;
  for (auto& module : modules_)
    session->areas_.emplace_back(module.user_area_size, static_cast<unsigned char>(0));
  return session;
}

void HostState::close_session(Session& session) {
  session.open_ = false;
}

// Every commit to the user database (ours or the command line's) starts a new generation of
// accounts; telling one costs a look at shared memory, no system call.
void HostState::note_user_commits() {
  if (!users_watch_.changed_since_mark()) return;
  ++accounts_generation_;
  users_watch_.mark(users_->connection());
}

AccountCheck HostState::check_account(Session& session) {
  note_user_commits();
  if (session.accounts_seen_ == accounts_generation_) return AccountCheck::current;
  auto account = users_->find(session.user_id());
  if (!account) {
    // Only an account that is gone ends the session; a database that cannot be read now is
    // asked again at the next request.
    if (account.error().kind != UserError::Kind::not_found) return AccountCheck::current;
    log::info("the account " + session.user_id() + " was removed; its session ends");
    return AccountCheck::removed;
  }
  if (account->password_stamp != session.account_.password_stamp) {
    log::info("the password of " + session.user_id() + " was changed; its session ends");
    return AccountCheck::password_changed;
  }
  session.account_ = std::move(*account);
  session.accounts_seen_ = accounts_generation_;
  return AccountCheck::current;
}

void HostState::submit(const std::shared_ptr<Session>& session, Request request,
                       AnswerHandler on_answer) {
  auto pending = std::make_shared<PendingRequest>();
  pending->id = next_request_++;
  pending->session = session;
  pending->kind = request.kind;
  pending->parsed = parse_request_text(request.text);
  pending->data = std::move(request.data);
  pending->upload = std::move(request.upload);
  pending->on_answer = std::move(on_answer);
  pending->header = make_header(pending->id, session->id(), request.kind, request.tag);
  pending->module = module_for_app(request.app);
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
  after_request_call(pending);
}

void HostState::after_request_call(const std::shared_ptr<PendingRequest>& request) {
  if (request->answer) {
    deliver(*request, *request->answer);
  } else if (request->step) {
    take_over_steps(request);
    schedule_step(request);
  } else if (request->upload_target) {
    start_upload(request);
  } else {
    log::warning("module " + request->module->name + " left \"" + request->parsed.text +
                 "\" unanswered; rejected");
    deliver(*request, Answer{});
  }
}

// Steps run in batches: a call that examined a record without answering is followed at once
// by the next, for a bounded time, before other work gets its turn. Within a batch the record
// files keep their lookups open, so each step goes on from where the last one stopped.
// A new request of the session that steps (a new group listing) takes over the position in
// the work area: one still stepping ends with a rejection, rather than both reading on from
// one position and each missing what the other was given.
void HostState::take_over_steps(const std::shared_ptr<PendingRequest>& request) {
  std::erase_if(stepping_, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = stepping_[{request->session->id(), request->module}];
  if (auto older = slot.lock(); older && older != request && !older->delivered) {
    older->step = nullptr;
    deliver(*older, Answer{});
  }
  slot = request;
}

void HostState::schedule_step(const std::shared_ptr<PendingRequest>& request) {
  asio::post(loop_, [this, request] {
    if (!request->session->is_open() || shut_down_ || request->delivered) return;
    auto until = std::chrono::steady_clock::now() + kStepBatchTime;
    in_step_batch_ = true;
    for (int n = 1; n <= kStepBatchCalls && !request->answer; ++n) {
      call_module(*request->module, request.get(), request->step);
      if (n % 16 == 0 && std::chrono::steady_clock::now() > until) break;
    }
    in_step_batch_ = false;
    end_reads();
    if (request->answer)
      deliver(*request, *request->answer);
    else
      schedule_step(request);
  });
}

void HostState::end_reads() {
  for (auto& records : record_files_)
    if (records.file) records.file->end_reads();
}

// The lookups of the work that is ready in one turn of the loop (every request that arrived
// together) share one read transaction per file. At the end of the turn the transaction is
// kept for the next turns, which go on with it only while no connection, in this process or
// another, has committed to the file since it began (begin_snapshot() checks, without a
// system call): a change made by another process is seen by the next request that arrives
// after it, and a run of requests on one connection pays for the transaction's file locks
// once. A write ends the file's shared transaction early; its later lookups then each have
// their own until the next turn.
void HostState::share_reads(pwh_records& records) {
  records.sharing_reads = true;
  if (auto begun = records.file->begin_snapshot(); !begun) log::error(begun.error().message);
  if (shared_reads_end_posted_) return;
  shared_reads_end_posted_ = true;
  // Posted twice, so that it runs after what this turn's work posts in turn: the answers
  // leave before the locks are let go.
  asio::post(loop_, [this] { asio::post(loop_, [this] { end_shared_reads(); }); });
}

void HostState::end_shared_reads() {
  shared_reads_end_posted_ = false;
  bool kept = false;
  for (auto& records : record_files_) {
    if (!records.file || !records.sharing_reads) continue;
    records.sharing_reads = false;
    if (records.file->can_keep_snapshot())
      kept = true;
    else
      records.file->end_snapshot();
  }
  if (kept) keep_reads();
}

// One timer for every kept snapshot, armed once per kKeptReadsTime at most while turns keep
// using them: setting a timer at every turn would cost the system call that keeping saves.
void HostState::keep_reads() {
  kept_reads_until_ = std::chrono::steady_clock::now() + kKeptReadsTime;
  if (!kept_reads_timer_armed_) wait_to_release_kept_reads();
}

void HostState::wait_to_release_kept_reads() {
  kept_reads_timer_armed_ = true;
  kept_reads_timer_.expires_at(kept_reads_until_);
  kept_reads_timer_.async_wait([this](const asio::error_code& ec) {
    kept_reads_timer_armed_ = false;
    if (ec || shut_down_) return;
    if (std::chrono::steady_clock::now() < kept_reads_until_) return wait_to_release_kept_reads();
    release_reads(true);
  });
}

// Ends the snapshots of the files whose lookups do not share this turn's (kept_only), or all.
void HostState::release_reads(bool kept_only) {
  if (!kept_only) shared_reads_end_posted_ = false;
  for (auto& records : record_files_) {
    if (!records.file || (kept_only && records.sharing_reads)) continue;
    records.file->end_snapshot();
    records.sharing_reads = false;
  }
}

void HostState::start_upload(const std::shared_ptr<PendingRequest>& request) {
  auto receiver = FileReceiver::create(*request->upload_target);
  if (!receiver || !request->upload) {
    if (!receiver) log::error(receiver.error().message);
    end_upload(request, false);
    return;
  }
  std::erase_if(receivers_, [](const auto& r) { return r.expired(); });
  receivers_.push_back(*receiver);
  request->upload->start(*receiver, [this, request, receiver = *receiver](bool ok) {
    request->received = receiver->received();
    if (!ok) {
      if (receiver->disk_full()) request->refusal = kDiskFull;
      receiver->abort();
      return end_upload(request, false);
    }
    commit_upload(request, receiver);
  });
}

// The last flush and the rename of a large file can take a good part of a second: they run
// on a thread of their own while the loop serves the other sessions, and the upload ends on
// the loop once they are done.
void HostState::commit_upload(const std::shared_ptr<PendingRequest>& request,
                              const std::shared_ptr<FileReceiver>& receiver) {
  {
    std::lock_guard lock(commits_mutex_);
    ++commits_under_way_;
  }
  auto job =
      std::make_shared<std::function<void()>>([this, request = request, receiver = receiver,
                                               work = asio::make_work_guard(loop_)]() mutable {
        auto done = receiver->commit();
        std::string error = done ? std::string() : done.error().message;
        bool disk_full = receiver->disk_full();
        asio::post(loop_, [this, request, error, disk_full] {
          if (!error.empty()) log::error(error);
          if (disk_full) request->refusal = kDiskFull;
          end_upload(request, error.empty());
        });
        // Nothing of the upload's is left to this thread once the count is down.
        request.reset();
        receiver.reset();
        work.reset();
        std::lock_guard lock(commits_mutex_);
        --commits_under_way_;
        commits_done_.notify_all();  // under the lock: the host may be gone once it is let go
      });
  try {
    std::thread([job] { (*job)(); }).detach();
  } catch (const std::system_error&) {
    (*job)();  // no thread to be had: the loop waits for this one
  }
}

void HostState::wait_for_commits() {
  std::unique_lock lock(commits_mutex_);
  commits_done_.wait(lock, [this] { return commits_under_way_ == 0; });
}

// A file deleted while an upload into it is under way stays deleted: the upload, when it
// ends, fails instead of bringing the file back with no record pointing at it.
void HostState::withdraw_uploads(const std::filesystem::path& target) {
  for (const auto& r : receivers_) {
    auto receiver = r.lock();
    if (receiver && receiver->target() == target) receiver->withdraw();
  }
}

void HostState::end_upload(const std::shared_ptr<PendingRequest>& request, bool ok) {
  transfer_status_ = ok ? 1 : 0;
  if (shut_down_) return;
  const pwh_app_descriptor& app = *request->module->app;
  if (app.upload_end) call_module(*request->module, request.get(), app.upload_end);
  if (app.transfer_status) {
    std::int16_t status = 0;
    call_module(*request->module, nullptr, [&] { status = app.transfer_status(); });
    log::debug("transfer status of " + request->module->name + ": " + std::to_string(status));
  }
  deliver(*request, request->answer ? *request->answer : Answer{});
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
  return state_->selection_depth();
}
std::string Host::display_name(std::string_view module) const {
  return state_->display_name(module);
}
std::vector<std::string> Host::closed_record_files() const {
  return state_->closed_record_files();
}
std::vector<std::string> Host::late_hook_texts() const {
  return state_->late_hook_texts();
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

void Host::submit(const std::shared_ptr<Session>& session, Request request,
                  AnswerHandler on_answer) {
  state_->submit(session, std::move(request), std::move(on_answer));
}

}  // namespace pw::host
