// The baselines: the catalogue's rows in a plain SQLite database, queried with prepared
// statements and nothing around them. Its tables are of the same kind as a record file's:
// a row id, the key columns (texts compared ignoring case), an index on the key and the
// record blob, which holds the bytes a record file stores (the record without its trailing
// zeros). The connection is the record file's too: WAL, synchronous=FULL, no SQLite mutex.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "bench_main.h"
#include "catalogue_records.h"
#include "penwright/base/expected.h"

namespace pw::bench {

class RawCatalogue {
 public:
  // Makes a new database with empty tables; fails when `path` exists.
  static Expected<std::unique_ptr<RawCatalogue>, BenchError> create(
      const std::filesystem::path& path);
  static Expected<std::unique_ptr<RawCatalogue>, BenchError> open(
      const std::filesystem::path& path);
  ~RawCatalogue();
  RawCatalogue(const RawCatalogue&) = delete;
  RawCatalogue& operator=(const RawCatalogue&) = delete;

  // Filling: rows added between begin() and commit() land in one transaction.
  Expected<void, BenchError> begin();
  Expected<void, BenchError> commit();
  Expected<void, BenchError> add(const DocumentRecord& document);
  Expected<void, BenchError> add(const GroupRecord& group);
  // The lookups between begin_read() and commit() share one read transaction.
  Expected<void, BenchError> begin_read();

  // The measured operations. The lookups copy the row's blob into `out` and are false when
  // there is no such row.
  bool find_document(std::string_view group_id, std::string_view document_id, DocumentRecord& out);
  bool next_document(std::string_view group_id, std::string_view document_id, DocumentRecord& out);
  // Reads every group row's blob in key order; the number of rows read.
  std::size_t scan_groups(GroupRecord& out);
  // One transaction holding one insert of the whole 400-byte record, committed durably.
  Expected<void, BenchError> insert_durably(const DocumentRecord& document);

 private:
  struct Statements;
  RawCatalogue(sqlite3* db, std::unique_ptr<Statements> statements);
  Expected<void, BenchError> insert_row(const DocumentRecord& document, std::size_t length);
  sqlite3* db_;
  std::unique_ptr<Statements> statements_;
};

}  // namespace pw::bench
