// The host's inside, behind Host and the C API: its parts, each with its own job, and the
// scheduling of the work on the module thread's loop. Calls into the modules happen here (one
// at a time, each to completion), and so does what follows them: committing their changes,
// then delivering their answers, handing listings to their next step and uploads to their
// receive.
//
// The options are constant after construction, and the parts once start() has made them.
// Everything is the module thread's (the thread that runs loop()), but for the commits of
// uploads, which lock for themselves (uploads.h).
#pragma once

#include <asio/io_context.hpp>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/audit_hook.h"
#include "core/call_context.h"
#include "core/drive_files.h"
#include "core/host.h"
#include "core/listing_steps.h"
#include "core/module_registry.h"
#include "core/option_files.h"
#include "core/record_files.h"
#include "core/request_services.h"
#include "core/sessions.h"
#include "core/uploads.h"

namespace pw::host {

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
  void submit(const std::shared_ptr<Session>& session, Request&& request, AnswerHandler on_answer);

  // The parts the C API's services act on.
  ModuleRegistry& modules() { return modules_; }
  OptionFiles& options() { return option_files_; }
  RecordFiles& records() { return record_files_; }
  RequestServices& requests() { return *requests_; }
  Uploads& uploads() { return *uploads_; }
  DriveFiles& drive_files() { return *drive_files_; }

  std::uint16_t today();
  std::uint16_t now();
  void console(const char* summary, const char* detail);
  // A host-owned copy of `text`, valid until the next call for the same `slot`.
  const char* hold(int slot, std::string_view text);

  asio::io_context& loop() { return loop_; }
  UserStore& users() { return sessions_->users(); }
  const Drives& drives() const { return *drives_; }
  const HostLimits& limits() const { return limits_; }
  const std::filesystem::path& data_dir() const { return options_.data_dir; }

 private:
  template <class F>
  void call_module(Module& module, PendingRequest* request, F&& call);
  void finish_call(PendingRequest* request);
  void after_request_call(const std::shared_ptr<PendingRequest>& request,
                          const std::shared_ptr<Session>& session);
  void schedule_step(const std::shared_ptr<PendingRequest>& request);
  void end_upload(const std::shared_ptr<PendingRequest>& request, bool ok);
  void deliver(PendingRequest& request, Answer&& answer);
  void keep_for_reuse(std::shared_ptr<PendingRequest> request);
  Expected<void, HostError> load_module(const std::string& name);

  HostOptions options_;
  // First, so that it outlives every part whose work it holds.
  asio::io_context loop_;
  HostLimits limits_;
  std::unique_ptr<Drives> drives_;
  ModuleRegistry modules_;
  OptionFiles option_files_;
  RecordFiles record_files_;
  ListingSteps steps_;
  std::unique_ptr<Sessions> sessions_;
  std::unique_ptr<AuditHook> audit_;
  std::unique_ptr<Uploads> uploads_;
  std::unique_ptr<DriveFiles> drive_files_;
  std::unique_ptr<RequestServices> requests_;
  std::map<int, std::string> held_texts_;
  std::shared_ptr<PendingRequest> spare_request_;
  std::uint64_t next_request_ = 1;
  bool started_ = false;
  bool shut_down_ = false;
};

}  // namespace pw::host
