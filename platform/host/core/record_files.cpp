/*
 * Runs the modules' record operations on whichever file was selected last. A module opens a
 * handle, selects it, and its lookups and writes then go through selected() to the top of the
 * selection stack until the selection is restored. The first lookup on a file in a turn starts its
 * shared read. Writes left in a transaction are settled by commit_all() or, for a single file, by
 * close().
 */
#include "core/record_files.h"

#include <algorithm>

#include "core/config_files.h"
#include "core/module_registry.h"
#include "penwright/base/log.h"
#include "penwright/host_api.h"

namespace pw::host {

pwh_records* RecordFiles::open(const char* name, std::size_t record_length, Module* opening) {
  // The handle is added before the open is tried, so a failed open still returns a usable pointer
  // whose null file makes selected() refuse it.
  pwh_records& records = files_.emplace_back();
  records.name = name ? name : "";
  auto file = RecordFile::open(find_ignoring_case(data_dir_, records.name), record_length, tuning_);
  if (!file)
    note_setup_error(opening, file.error().message);
  else
    records.file = std::move(*file);
  return &records;
}

void RecordFiles::close(pwh_records* records) {
  if (!records || !records->file) return;
  if (records->file->in_transaction()) {
    if (auto done = records->file->commit(); !done) log::error(done.error().message);
  }
  records->file.reset();
  closed_.push_back(records->name);
}

void RecordFiles::close_all() {
  // Stopping comes first because it ends the snapshots on the files, which must still exist for
  // that.
  shared_reads_.stop();
  for (auto& records : files_) close(&records);
}

void RecordFiles::select(pwh_records* records) {
  selections_.push_back(records);
}

void RecordFiles::restore() {
  if (selections_.empty()) {
    log::warning("a module restored a record file selection it had not made");
    return;
  }
  selections_.pop_back();
}

void RecordFiles::rebalance(std::size_t depth, const std::string& module) {
  if (selections_.size() == depth) return;
  log::warning("module " + module + " left the record file selection unbalanced (" +
               std::to_string(selections_.size()) + " instead of " + std::to_string(depth) + ")");
  // The minimum keeps resize() from growing the stack with null selections: with depth 2, three
  // selections are cut to two, but a single one stays single.
  selections_.resize(std::min(depth, selections_.size()));
}

RecordFile* RecordFiles::selected() {
  if (selections_.empty() || !selections_.back() || !selections_.back()->file) {
    log::warning("a record operation without a selected, open record file");
    return nullptr;
  }
  return selections_.back()->file.get();
}

int RecordFiles::lookup(void* record, const void* key, int key_number, int operation) {
  RecordFile* file = selected();
  if (!file || !key || key_number < 0 || static_cast<std::size_t>(key_number) >= file->key_count())
    return 0;
  Lookup how;
  if (operation == PWH_GET_EQUAL)
    how = Lookup::equal;
  else if (operation == PWH_GET_GREATER)
    how = Lookup::greater;
  else
    return 0;
  // share() sets the flag, so later lookups on this file in the same turn skip this; the end of
  // the turn clears it again.
  if (!selections_.back()->sharing_reads) shared_reads_.share(*selections_.back());
  auto found = file->find(key_number, how, key, record);
  if (!found) {
    log::error(found.error().message);
    return 0;
  }
  return *found ? 1 : 0;
}

int RecordFiles::insert(const void* record) {
  RecordFile* file = selected();
  if (!file || !record) return 0;
  auto done = file->insert(record);
  if (!done) log::info(done.error().message);
  return done ? 1 : 0;
}

int RecordFiles::update(const void* record) {
  RecordFile* file = selected();
  if (!file || !record) return 0;
  auto done = file->update_current(record);
  if (!done) log::info(done.error().message);
  return done ? 1 : 0;
}

int RecordFiles::remove() {
  RecordFile* file = selected();
  if (!file) return 0;
  auto done = file->delete_current();
  if (!done) log::info(done.error().message);
  return done ? 1 : 0;
}

void RecordFiles::end_walks() {
  for (auto& records : files_)
    if (records.file) records.file->end_reads();
}

bool RecordFiles::commit_all() {
  bool ok = true;
  for (auto& records : files_) {
    if (!records.file || !records.file->in_transaction()) continue;
    if (auto done = records.file->commit(); !done) {
      log::error("cannot commit " + records.name + ": " + done.error().message);
      // Only this file's writes are dropped; the loop goes on so that the remaining files still
      // get their commit.
      records.file->rollback();
      ok = false;
    }
  }
  return ok;
}

}  // namespace pw::host
