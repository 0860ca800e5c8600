// The answers of a record file's lookups, kept for as long as the database they were made in
// stays unchanged: exact lookups, and the rows after rows that a walk along a key read ahead.
// A lookup repeated then (the group checked for every request on it, a document asked for
// again, a listing's next step) is answered without SQLite: between requests a host's caches
// go cold, and this touches a few cache lines where SQLite walks its statement's program and
// two B-trees. The record file decides when the answers still hold, and empties the cache
// when not.
//
// The keys are spread over a whole catalogue, so most look-ups miss the processor's caches:
// each entry is one block (its key, record and position together) found through a table of
// hashes, two misses where a node-based map takes four or five.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw::host {

class LookupCache {
 public:
  // What a lookup found; the views hold until the cache next changes.
  struct Entry {
    bool found = false;
    std::int64_t row_id = 0;
    std::string_view record;    // the record's bytes as stored, when found
    std::string_view position;  // of a "greater" lookup's row: its key, as a key's parts are kept
  };

  // `max_bytes` bounds the keys and records held; past it the cache starts empty again.
  explicit LookupCache(std::size_t max_bytes);
  ~LookupCache();
  LookupCache(const LookupCache&) = delete;
  LookupCache& operator=(const LookupCache&) = delete;

  enum class Kind : char { equal = '=', greater = '>' };

  // The key of a lookup: its kind and key number, then each part's text, each followed by a
  // zero byte. Built in a buffer the cache keeps, so that a lookup allocates nothing once it
  // has grown.
  std::string& start_key(Kind kind, int key_number);
  const std::string& key() const { return key_; }
  // Makes `into` the start of a key, as start_key() does with the cache's own buffer.
  static void begin_key(std::string& into, Kind kind, int key_number);

  // The entry for the key last built, if any.
  std::optional<Entry> find() const;
  // Remembers `entry` under the key last built (its views are copied); a key held already
  // keeps its entry.
  void add(const Entry& entry);
  void clear();

  std::size_t size() const { return blocks_.size(); }

 private:
  struct Block;
  struct BlockDelete {
    void operator()(Block* block) const;
  };
  // The hash's high half tells keys apart (its low bits chose the slot), and the block's size
  // lets a lookup fetch the whole block while it still compares the key.
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t block_bytes = 0;
    Block* block = nullptr;  // null: empty
  };

  std::size_t slot_of(std::uint64_t hash, std::string_view key) const;
  void grow();

  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  std::string key_;
  std::vector<Slot> slots_;  // open addressing, linear probing; a power of two, at most half full
  std::vector<std::unique_ptr<Block, BlockDelete>> blocks_;
};

}  // namespace pw::host
