// The modules' record files, the stack of their selections, and the record operations on the
// selected file. A module call's writes are committed together once the call has returned
// (commit_all()), before any of its answers leaves the host.
//
// The data directory is constant after construction, and so is the loop the shared reads are
// timed on. Everything else is the module thread's.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/shared_reads.h"
#include "records/record_file.h"

struct pwh_records {
  std::string name;
  std::unique_ptr<pw::host::RecordFile> file;  // null once closed or when it failed to open
  bool sharing_reads = false;                  // its lookups share this turn's read transaction
};

namespace pw::host {

struct Module;

class RecordFiles {
 public:
  RecordFiles(std::filesystem::path data_dir, asio::io_context& loop)
      : data_dir_(std::move(data_dir)), shared_reads_(loop, files_) {}

  // How the files opened from now on read (host.conf's record cache and map sizes).
  void set_tuning(RecordFileTuning tuning) { tuning_ = tuning; }
  // A file that cannot be opened is a setup error of the module opening it; its handle then
  // refuses every operation.
  pwh_records* open(const char* name, std::size_t record_length, Module* opening);
  // Commits what the file holds uncommitted, and closes it.
  void close(pwh_records* records);
  // At shutdown: ends the shared reads and closes every file still open.
  void close_all();

  void select(pwh_records* records);
  void restore();
  std::size_t selection_depth() const { return selections_.size(); }
  // Puts the selection back to `depth` after a module call that left it deeper.
  void rebalance(std::size_t depth, const std::string& module);

  // The record operations, on the selected file; non-zero when done (found).
  int lookup(void* record, const void* key, int key_number, int operation);
  int insert(const void* record);
  int update(const void* record);
  int remove();

  // Ends the lookups that stay open for the next step of a walk along a key.
  void end_walks();
  // Commits every file's writes; a file that cannot commit is rolled back. False when one
  // could not.
  bool commit_all();
  SharedReads& shared_reads() { return shared_reads_; }
  // The names of the files closed, in order.
  const std::vector<std::string>& closed() const { return closed_; }

 private:
  RecordFile* selected();

  std::filesystem::path data_dir_;
  RecordFileTuning tuning_;
  std::deque<pwh_records> files_;  // a deque: handles stay valid while files are added
  std::vector<pwh_records*> selections_;
  std::vector<std::string> closed_;
  SharedReads shared_reads_;
};

}  // namespace pw::host
