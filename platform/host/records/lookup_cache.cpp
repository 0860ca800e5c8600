#include "records/lookup_cache.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

namespace pw::host {

// One entry: this header, then its key, its record and its position, in one allocation.
struct LookupCache::Block {
  std::int64_t row_id;
  std::uint32_t key_size;
  std::uint32_t record_size;
  std::uint32_t position_size;
  bool found;

  const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
  std::string_view key() const { return {bytes(), key_size}; }
  Entry entry() const {
    const char* record = bytes() + key_size;
    return {found, row_id, {record, record_size}, {record + record_size, position_size}};
  }
};

void LookupCache::BlockDelete::operator()(Block* block) const {
  block->~Block();
  ::operator delete(block);
}

namespace {
// A rough cost of one entry beyond its key and record: the block's header, its share of the
// table, and the allocator's own.
constexpr std::size_t kEntryOverhead = 80;
constexpr std::size_t kFirstSlots = 64;

std::uint64_t hash_of(std::string_view key) {
  return std::hash<std::string_view>{}(key);
}

// An empty record's bytes may come from SQLite as a null pointer.
char* copy_in(char* at, std::string_view bytes) {
  if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
  return at + bytes.size();
}

std::uint32_t tag_of(std::uint64_t hash) {
  return static_cast<std::uint32_t>(hash >> 32);
}

// Asks for every line of a block at once: a found entry's record is copied out next, and its
// lines then arrive together instead of one after the other behind the key's.
void prefetch_block(const void* block, std::size_t bytes) {
  constexpr std::size_t kLine = 64;
  const char* at = static_cast<const char*>(block);
  for (std::size_t offset = 0; offset < bytes; offset += kLine) __builtin_prefetch(at + offset);
  __builtin_prefetch(at + bytes - 1);
}
}  // namespace

LookupCache::LookupCache(std::size_t max_bytes) : max_bytes_(max_bytes) {}
LookupCache::~LookupCache() = default;

void LookupCache::begin_key(std::string& into, Kind kind, int key_number) {
  into.clear();
  into.push_back(static_cast<char>(kind));
  into.push_back(static_cast<char>(key_number));
}

std::string& LookupCache::start_key(Kind kind, int key_number) {
  begin_key(key_, kind, key_number);
  return key_;
}

// The slot that holds `key`, or the empty slot where it would go. The table is never full.
std::size_t LookupCache::slot_of(std::uint64_t hash, std::string_view key) const {
  std::size_t mask = slots_.size() - 1;
  std::uint32_t tag = tag_of(hash);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (!slot.block) return i;
    if (slot.tag != tag) continue;
    prefetch_block(slot.block, slot.block_bytes);
    if (slot.block->key() == key) return i;
  }
}

std::optional<LookupCache::Entry> LookupCache::find() const {
  if (blocks_.empty()) return std::nullopt;
  const Slot& slot = slots_[slot_of(hash_of(key_), key_)];
  if (!slot.block) return std::nullopt;
  return slot.block->entry();
}

void LookupCache::add(const Entry& entry) {
  std::size_t size = key_.size() + entry.record.size() + entry.position.size();
  std::size_t cost = size + kEntryOverhead;
  if (cost > max_bytes_) return;
  if (bytes_ + cost > max_bytes_) clear();
  if ((blocks_.size() + 1) * 2 > slots_.size()) grow();
  std::uint64_t hash = hash_of(key_);
  Slot& slot = slots_[slot_of(hash, key_)];
  if (slot.block) return;

  void* memory = ::operator new(sizeof(Block) + size);
  auto* block = new (memory) Block{entry.row_id, static_cast<std::uint32_t>(key_.size()),
                                   static_cast<std::uint32_t>(entry.record.size()),
                                   static_cast<std::uint32_t>(entry.position.size()), entry.found};
  copy_in(copy_in(copy_in(block->bytes(), key_), entry.record), entry.position);
  blocks_.emplace_back(block);
  slot = Slot{tag_of(hash), static_cast<std::uint32_t>(sizeof(Block) + size), block};
  bytes_ += cost;
}

void LookupCache::grow() {
  std::vector<Slot> old = std::exchange(slots_, {});
  slots_.resize(std::max(kFirstSlots, old.size() * 2));
  std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (!slot.block) continue;
    std::size_t i = hash_of(slot.block->key()) & mask;
    while (slots_[i].block) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

// A write empties the cache of the few lookups made since the last, so a large table is not
// swept for them: each entry's slot is found again from its hash. The search passes over
// slots emptied before it, since all go.
void LookupCache::clear() {
  if (blocks_.size() * 8 < slots_.size()) {
    std::size_t mask = slots_.size() - 1;
    for (const auto& block : blocks_) {
      std::size_t i = hash_of(block->key()) & mask;
      while (slots_[i].block != block.get()) i = (i + 1) & mask;
      slots_[i] = Slot{};
    }
  } else {
    std::fill(slots_.begin(), slots_.end(), Slot{});
  }
  blocks_.clear();
  bytes_ = 0;
}

}  // namespace pw::host
