// The answers of a record file's lookups, kept for as long as the database they were made in
// stays unchanged: exact lookups, and the rows after rows that a walk along a key read ahead.
// A lookup repeated then (the group checked for every request on it, a document asked for
// again, a listing's next step) is answered without SQLite: between requests a host's caches
// go cold, and this touches a few cache lines where SQLite walks its statement's program and
// two B-trees. The record file decides when the answers still hold, and empties the cache
// when not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace pw::host {

class LookupCache {
 public:
  struct Entry {
    bool found = false;
    std::int64_t row_id = 0;
    std::string record;    // the record's bytes as stored, when found
    std::string position;  // of a "greater" lookup's row: its key, as a key's parts are kept
  };

  // `max_bytes` bounds the keys and records held; past it the cache starts empty again.
  explicit LookupCache(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  enum class Kind : char { equal = '=', greater = '>' };

  // The key of a lookup: its kind and key number, then each part's text, each followed by a
  // zero byte. Built in a buffer the cache keeps, so that a lookup allocates nothing once it
  // has grown.
  std::string& start_key(Kind kind, int key_number);
  const std::string& key() const { return key_; }
  // Makes `into` the start of a key, as start_key() does with the cache's own buffer.
  static void begin_key(std::string& into, Kind kind, int key_number);

  // The entry for the key last built, or nullptr.
  const Entry* find() const;
  void add(Entry entry);
  void clear();

 private:
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  std::string key_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace pw::host
