// Copies of SQLite databases that stay consistent while the host writes to them: SQLite's
// online backup, each copy taken from a read transaction. The read transactions of all the
// databases begin first, one right after another, so that the copies show the databases
// as they were at nearly one moment, and nothing committed after it.
#pragma once

#include <filesystem>
#include <vector>

#include "cli/durable_copy.h"

namespace pw::host::cli {

// Copies each of `sources` into the folder `to`, under its own name, flushed.
Expected<void, CopyError> copy_databases(const std::vector<std::filesystem::path>& sources,
                                         const std::filesystem::path& to, CopyTally& tally);

// The messages of SQLite's integrity check of `database` ("ok" alone when it is sound); a
// database that cannot be opened or read gives that reason as its one message.
std::vector<std::string> integrity_messages(const std::filesystem::path& database);

}  // namespace pw::host::cli
