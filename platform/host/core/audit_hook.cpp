// When the row is committed: before the answer is handed on, always. A row whose request
// changed something (a put answered "OK", or a store whose record was written, whatever
// became of its file) is flushed to disk first, as the change itself was: an answered change
// never lacks its row, even after a power cut. Rejections and fetches change nothing; their
// rows are only written (they survive the host's own end) and reach the disk with the next
// flushed row, so that a stream of rejected requests costs no flush each.
//
// A row that cannot be written is logged as an error and the answer still leaves: the
// change it records is made and durable, and answering a made change as failed would be
// worse than a gap in the trail.
#include "core/audit_hook.h"

#include <system_error>

#include "audit/request_ids.h"
#include "core/text.h"
#include "penwright/base/log.h"

namespace pw::host {
namespace {

// The old rows go a batch at a time, so that no answer waits behind a long delete.
constexpr std::size_t kPruneBatch = 5000;
constexpr std::chrono::hours kPruneEvery{1};

bool audited(const PendingRequest& request) {
  return request.kind == RequestKind::put || same_text(request.parsed.prefix, "saf");
}

bool is_store(const PendingRequest& request) {
  return request.kind == RequestKind::put && request.upload_target.has_value();
}

std::string outcome(const PendingRequest& request, const Answer& answer) {
  switch (answer.kind) {
    case Answer::Kind::reject:
      return is_store(request) ? "failed" : "rejected";
    case Answer::Kind::ok:
      return answer.text == "OK" ? "ok" : "answered";
    case Answer::Kind::file:
    case Answer::Kind::reply:
      return "ok";
  }
  return "rejected";
}

std::uint64_t bytes_moved(const PendingRequest& request, const Answer& answer) {
  if (answer.kind == Answer::Kind::file) {
    std::error_code ec;
    auto size = std::filesystem::file_size(answer.file, ec);
    return ec ? 0 : size;
  }
  return is_store(request) ? request.received : 0;
}

std::int64_t seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

Expected<std::unique_ptr<AuditHook>, HostError> AuditHook::open(
    const std::filesystem::path& path, int keep_days, std::shared_ptr<const Clock> clock) {
  auto trail = AuditTrail::open(path);
  if (!trail) return unexpected(HostError{trail.error().message});
  std::unique_ptr<AuditHook> hook(
      new AuditHook(std::move(*trail), std::chrono::hours(24 * keep_days), std::move(clock)));
  hook->prune(hook->clock_->now(), true);
  return hook;
}

void AuditHook::record(const PendingRequest& request, const Answer& answer) {
  if (!audited(request)) return;
  auto now = clock_->now();
  RequestIds ids = request_ids(request.parsed.text, request.data);
  AuditEntry entry;
  entry.time = seconds(now);
  entry.user = request.session ? request.session->user_id() : std::string();
  entry.request = ids.word;
  entry.group = ids.group;
  entry.document = ids.document;
  entry.outcome = outcome(request, answer);
  entry.bytes = bytes_moved(request, answer);
  bool changed = request.kind == RequestKind::put &&
                 (is_store(request) || answer.kind != Answer::Kind::reject);
  auto done = trail_->record(entry, changed ? Durability::on_disk : Durability::written);
  if (!done)
    log::error("the audit trail has no row for " + entry.request + " of " + entry.user + ": " +
               done.error().message);
  if (now >= next_prune_) prune(now, false);
}

void AuditHook::prune(std::chrono::system_clock::time_point now, bool to_the_end) {
  std::int64_t before = seconds(now - keep_);
  for (;;) {
    auto removed = trail_->prune(before, kPruneBatch);
    if (!removed) {
      log::error(removed.error().message);
      break;
    }
    if (*removed < kPruneBatch) {
      next_prune_ = now + kPruneEvery;
      return;
    }
    if (!to_the_end) return;  // more to do: the next row's answer takes the next batch
  }
  next_prune_ = now + kPruneEvery;
}

}  // namespace pw::host
