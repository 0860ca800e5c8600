// What the files of a data directory are, for copying and checking them: the SQLite
// databases directly in it (the host's users, its audit trail, the modules' record files),
// their WAL and journal files, and the part files of uploads under way.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pw::host::cli {

// The databases directly in `dir`: every file that starts with SQLite's header, and every file
// named as a database is (".db", ".DAT" in any letter case) even when it does not, so that
// a damaged one is found rather than passed over. In name order.
std::vector<std::filesystem::path> databases(const std::filesystem::path& dir);

// A database's WAL, shared-memory or rollback journal file ("X-wal", "X-shm", "X-journal").
bool is_database_side_file(const std::filesystem::path& file);

// The named part file of an upload under way (".NAME.part-" and twelve hex digits), where the
// file system gives the host no unnamed file to receive into.
bool is_upload_part(const std::filesystem::path& file);

}  // namespace pw::host::cli
