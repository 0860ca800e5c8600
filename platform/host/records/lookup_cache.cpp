#include "records/lookup_cache.h"

namespace pw::host {

namespace {
// A rough cost of one entry beyond its key and record: the node, the bucket, the strings.
constexpr std::size_t kEntryOverhead = 96;
}  // namespace

void LookupCache::begin_key(std::string& into, Kind kind, int key_number) {
  into.clear();
  into.push_back(static_cast<char>(kind));
  into.push_back(static_cast<char>(key_number));
}

std::string& LookupCache::start_key(Kind kind, int key_number) {
  begin_key(key_, kind, key_number);
  return key_;
}

const LookupCache::Entry* LookupCache::find() const {
  auto it = entries_.find(key_);
  return it == entries_.end() ? nullptr : &it->second;
}

void LookupCache::add(Entry entry) {
  std::size_t cost = key_.size() + entry.record.size() + kEntryOverhead;
  if (cost > max_bytes_) return;
  if (bytes_ + cost > max_bytes_) clear();
  auto [it, added] = entries_.try_emplace(key_, std::move(entry));
  if (added) bytes_ += cost;
}

void LookupCache::clear() {
  entries_.clear();
  bytes_ = 0;
}

}  // namespace pw::host
