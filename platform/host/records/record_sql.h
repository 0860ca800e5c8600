// The SQL of a record file: its tables and the statements that the record file keeps
// prepared. Kept apart so that tests can ask SQLite how it plans the lookups: a lookup that
// stops using its key's index still works, only slowly, and nothing else would notice.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "records/record_file.h"

namespace pw::host::record_sql {

// Marks the database as a record file (PRAGMA application_id), and the layout of its tables.
inline constexpr int kApplicationId = 0x50775246;
inline constexpr int kFormatVersion = 1;

inline std::string part_column(std::size_t key, std::size_t part) {
  return "k" + std::to_string(key) + "_" + std::to_string(part);
}

inline std::string index_name(std::size_t key) {
  return "key" + std::to_string(key);
}

// Every key part's column in key order, joined by `separator`, each followed by `suffix`.
inline std::string part_columns(const std::vector<KeyDefinition>& keys, const std::string& suffix,
                                const std::string& separator) {
  std::string out;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    for (std::size_t p = 0; p < keys[k].parts.size(); ++p) {
      if (!out.empty()) out += separator;
      out += part_column(k, p) + suffix;
    }
  }
  return out;
}

inline std::string create_meta_tables() {
  return "CREATE TABLE record_file(record_length INTEGER NOT NULL);"
         "CREATE TABLE keys(key_number INTEGER PRIMARY KEY, is_unique INTEGER NOT NULL);"
         "CREATE TABLE key_parts(key_number INTEGER NOT NULL, part_number INTEGER NOT NULL,"
         " part_offset INTEGER NOT NULL, part_width INTEGER NOT NULL,"
         " PRIMARY KEY(key_number, part_number)) WITHOUT ROWID;";
}

// Key columns come before the record so that reading them never walks the record's
// overflow pages.
inline std::string create_records_table(const std::vector<KeyDefinition>& keys) {
  std::string columns = part_columns(keys, " TEXT NOT NULL COLLATE NOCASE", ", ");
  return "CREATE TABLE records(id INTEGER PRIMARY KEY, " + columns + (columns.empty() ? "" : ", ") +
         "data BLOB NOT NULL)";
}

inline std::string create_key_index(std::size_t key, const KeyDefinition& def) {
  std::string columns;
  for (std::size_t p = 0; p < def.parts.size(); ++p) {
    columns += (p ? ", " : "") + part_column(key, p);
  }
  return std::string("CREATE ") + (def.unique ? "UNIQUE " : "") + "INDEX " + index_name(key) +
         " ON records(" + columns + ")";
}

// Row values keep a multi-part key in one index range: first part first, then the next.
// Ties fall back to the row id, which is insertion order.
inline std::string find(std::size_t key, const KeyDefinition& def, Lookup how) {
  std::string columns;
  std::string params;
  for (std::size_t p = 0; p < def.parts.size(); ++p) {
    columns += (p ? ", " : "") + part_column(key, p);
    params += (p ? ", ?" : "?") + std::to_string(p + 1);
  }
  const char* op = how == Lookup::equal ? " = " : " > ";
  return "SELECT id, data FROM records WHERE (" + columns + ")" + op + "(" + params +
         ") ORDER BY " + columns + ", id LIMIT 1";
}

// Parameters: each key part in key order, then the record's bytes.
inline std::string insert(const std::vector<KeyDefinition>& keys) {
  std::string columns = part_columns(keys, "", ", ");
  std::string params;
  std::size_t count = 0;
  for (const auto& def : keys) count += def.parts.size();
  for (std::size_t i = 1; i <= count + 1; ++i) params += (i > 1 ? ", ?" : "?") + std::to_string(i);
  return "INSERT INTO records(" + columns + (columns.empty() ? "" : ", ") + "data) VALUES (" +
         params + ")";
}

// Parameters as for insert, then the row id.
inline std::string update(const std::vector<KeyDefinition>& keys) {
  std::string sets;
  std::size_t param = 1;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    for (std::size_t p = 0; p < keys[k].parts.size(); ++p) {
      sets += part_column(k, p) + " = ?" + std::to_string(param++) + ", ";
    }
  }
  return "UPDATE records SET " + sets + "data = ?" + std::to_string(param) + " WHERE id = ?" +
         std::to_string(param + 1);
}

// A "get greater" on a unique key that can go on: without a limit, and with the key's part
// texts, so that the next lookup after the row just read is one more step of the same
// statement rather than a new search.
inline std::string scan(std::size_t key, const KeyDefinition& def) {
  std::string columns;
  std::string params;
  for (std::size_t p = 0; p < def.parts.size(); ++p) {
    columns += (p ? ", " : "") + part_column(key, p);
    params += (p ? ", ?" : "?") + std::to_string(p + 1);
  }
  return "SELECT id, data, " + columns + " FROM records WHERE (" + columns + ") > (" + params +
         ") ORDER BY " + columns;
}

}  // namespace pw::host::record_sql
