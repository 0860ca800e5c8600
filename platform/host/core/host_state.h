// The host's inside: what the C API services act on. Only host.cpp, services.cpp and the C
// API see this header.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/steady_timer.hpp>

#include "audit/audit_trail.h"
#include "core/config_files.h"
#include "core/file_receiver.h"
#include "core/host.h"
#include "core/module_loader.h"
#include "penwright/host_api.h"
#include "records/commit_watch.h"
#include "records/record_file.h"

struct pwh_records {
  std::string name;
  std::unique_ptr<pw::host::RecordFile> file;  // null once closed or when it failed to open
  bool sharing_reads = false;                  // its lookups share this turn's read transaction
};

struct pwh_options {
  std::string name;
  std::map<int, std::string> values;
};

namespace pw::host {

struct Module {
  std::string name;
  std::size_t index = 0;
  LoadedLibrary library;
  std::optional<pwh_app_descriptor> app;
  std::optional<pwh_module_descriptor> descriptor;
  std::size_t user_area_size = 0;
  std::vector<pwh_routine> late_hooks;
  std::list<std::vector<unsigned char>> buffers;  // from pwh_obtain_buffer
};

struct PendingRequest {
  std::uint64_t id = 0;
  std::shared_ptr<Session> session;
  Module* module = nullptr;
  RequestKind kind = RequestKind::query;
  RequestText parsed;
  std::string data;
  std::shared_ptr<UploadSource> upload;
  AnswerHandler on_answer;
  pwh_header header{};
  std::optional<Answer> answer;  // the first answer the module gave
  bool delivered = false;
  pwh_routine step = nullptr;
  std::optional<std::filesystem::path> upload_target;
  std::uint64_t received = 0;  // the bytes of a store's file that arrived
  // Why the host refused it, for the client: the text of its rejection.
  std::string refusal;
};

// What a module call acts on: the module, and the request (none during initialisation and
// shutdown).
struct CallContext {
  HostState* host = nullptr;
  Module* module = nullptr;
  PendingRequest* request = nullptr;
  CallContext* previous = nullptr;
};

CallContext* current_call();

class HostState {
 public:
  explicit HostState(HostOptions options);
  ~HostState();

  Expected<void, HostError> start();
  void shutdown();

  // Sessions and requests
  Expected<std::shared_ptr<Session>, HostError> open_session(std::string_view user_id);
  void close_session(Session& session);
  AccountCheck check_account(Session& session);
  void submit(const std::shared_ptr<Session>& session, Request request, AnswerHandler on_answer);

  // Services (the C API calls these, during a module call)
  void register_app(const pwh_app_descriptor& app);
  void register_module(const pwh_module_descriptor& module);
  const char* module_name(const char* definition_file);
  void declare_user_area(std::size_t size);
  void* user_area();
  void register_late_hook(pwh_routine hook);

  pwh_options* open_options(const char* name);
  const char* option_text(int number);
  void set_options(pwh_options* options);
  void restore_options();

  pwh_records* open_records(const char* name, std::size_t record_length);
  void close_records(pwh_records* file);
  void select_records(pwh_records* file);
  void restore_records();
  int lookup(void* record, const void* key, int key_number, int operation);
  int insert(const void* record);
  int update(const void* record);
  int remove();
  void* obtain_buffer(std::size_t size);

  int admit(const char* key);
  const char* request_text(const pwh_header* header);
  void reply(const pwh_header* header, int length, const char* text);
  void answer_put(int length, const char* text);
  void reject();
  int receive_upload(const char* path);
  std::int16_t transfer_status() const { return transfer_status_; }
  void start_step(pwh_routine step);

  const char* current_user();
  int holds_key(const char* key);

  std::uint16_t today();
  std::uint16_t now();

  int find_first(pwh_find_block* block, const char* pattern);
  int find_next(pwh_find_block* block);
  int create_file(const char* path);
  int delete_file(const char* path);

  void console(const char* summary, const char* detail);

  pwh_header* reply_header() { return &reply_header_; }
  char* text_buffer() { return text_buffer_.data(); }
  // A host-owned copy of `text`, valid until the next call for the same `slot`.
  const char* hold(int slot, std::string_view text);

  asio::io_context& loop() { return loop_; }
  UserStore& users() { return *users_; }
  const Drives& drives() const { return *drives_; }
  const HostLimits& limits() const { return limits_; }
  const std::filesystem::path& data_dir() const { return options_.data_dir; }
  std::size_t selection_depth() const { return selections_.size(); }
  std::string display_name(std::string_view module) const;
  const std::vector<std::string>& closed_record_files() const { return closed_record_files_; }
  const std::vector<std::string>& late_hook_texts() const { return late_hook_texts_; }
  void late_hook_op(const char* text) { late_hook_texts_.emplace_back(text ? text : ""); }

 private:
  template <class F>
  void call_module(Module& module, PendingRequest* request, F&& call);
  void finish_call(PendingRequest* request);
  void after_request_call(const std::shared_ptr<PendingRequest>& request);
  void schedule_step(const std::shared_ptr<PendingRequest>& request);
  void take_over_steps(const std::shared_ptr<PendingRequest>& request);
  void end_reads();
  void share_reads(pwh_records& records);
  void end_shared_reads();
  void keep_reads();
  void wait_to_release_kept_reads();
  void release_reads(bool kept_only);
  std::optional<std::string> refuse_upload_size(const PendingRequest& request,
                                                const std::filesystem::path& target);
  void start_upload(const std::shared_ptr<PendingRequest>& request);
  void end_upload(const std::shared_ptr<PendingRequest>& request, bool ok);
  void commit_upload(const std::shared_ptr<PendingRequest>& request,
                     const std::shared_ptr<FileReceiver>& receiver);
  void wait_for_commits();
  void withdraw_uploads(const std::filesystem::path& target);
  void deliver(PendingRequest& request, Answer answer);
  // The audit trail's row for an answered change or file transfer (audit_hook.cpp).
  void audit(const PendingRequest& request, const Answer& answer);
  void prune_audit(std::chrono::system_clock::time_point now, bool to_the_end);
  bool commit_all();
  void answer(Answer answer);
  Module* module_for_app(std::string_view app);
  RecordFile* selected();
  void note_setup_error(std::string message);
  Expected<void, HostError> load_module(const std::string& name);

  HostOptions options_;
  asio::io_context loop_;
  void note_user_commits();
  std::unique_ptr<UserStore> users_;
  CommitWatch users_watch_;
  std::uint64_t accounts_generation_ = 0;
  std::unique_ptr<Drives> drives_;
  std::unique_ptr<AuditTrail> audit_;
  std::chrono::hours audit_keep_{24 * HostConfig::kDefaultAuditDays};
  std::chrono::system_clock::time_point next_audit_prune_{};
  HostLimits limits_;
  std::deque<Module> modules_;
  std::deque<pwh_records> record_files_;
  std::deque<pwh_options> option_files_;
  pwh_options* current_options_ = nullptr;
  std::vector<pwh_options*> option_stack_;
  std::vector<pwh_records*> selections_;
  std::vector<std::string> setup_errors_;
  std::vector<std::string> empty_options_read_;
  std::vector<std::string> closed_record_files_;
  std::vector<std::string> late_hook_texts_;
  struct FindState {
    std::vector<FoundFile> files;
    std::size_t next = 0;
  };
  std::map<std::uint32_t, FindState> finds_;
  std::uint32_t next_find_ = 1;
  std::map<int, std::string> held_texts_;
  pwh_header reply_header_{};
  std::vector<char> text_buffer_ = std::vector<char>(PWH_TEXT_BUFFER_SIZE, 0);
  std::int16_t transfer_status_ = 0;
  std::uint64_t next_request_ = 1;
  std::uint32_t next_session_ = 1;
  // A run of listing steps lasts at most this long, or this many calls.
  static constexpr std::chrono::microseconds kStepBatchTime{500};
  static constexpr int kStepBatchCalls = 1024;
  bool in_step_batch_ = false;
  // The request stepping for each session and module: the module keeps a step's position in
  // the session's work area, which one stepping request at a time can use.
  std::map<std::pair<std::uint32_t, const Module*>, std::weak_ptr<PendingRequest>> stepping_;
  bool shared_reads_end_posted_ = false;
  // Snapshots kept from one turn for the next are let go this long after the last turn that
  // used them, so that an idle host holds back no checkpoint of the WAL.
  static constexpr std::chrono::milliseconds kKeptReadsTime{50};
  asio::steady_timer kept_reads_timer_{loop_};
  std::chrono::steady_clock::time_point kept_reads_until_{};
  bool kept_reads_timer_armed_ = false;
  // The receivers of the uploads under way (the loop's thread only).
  std::vector<std::weak_ptr<FileReceiver>> receivers_;
  // Uploads whose file is being flushed and renamed on a thread of its own.
  std::mutex commits_mutex_;
  std::condition_variable commits_done_;
  int commits_under_way_ = 0;
  bool started_ = false;
  bool shut_down_ = false;
};

}  // namespace pw::host
