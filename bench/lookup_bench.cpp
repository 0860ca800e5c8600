// A document's details ("sa:docinfo") and one step of a group's document listing
// ("sa:doclist"), served by the in-process host for a member of the group, beside the same
// lookup done with a bare prepared statement on the same rows.
#include <memory>
#include <random>
#include <vector>

#include "catalogue.h"
#include "catalogue_records.h"
#include "host_client.h"
#include "paired_timing.h"
#include "raw_catalogue.h"

namespace pw::bench {
namespace {

struct DocumentKey {
  std::string group;
  std::string document;
};

// Spread over the whole catalogue so that the lookups do not all hit the same few pages; the
// last document of a group is never drawn, so every listing step has a next document.
std::vector<DocumentKey> sample_keys(const CatalogueShape& shape) {
  constexpr std::size_t kKeys = 4096;
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> group(0, shape.groups - 1);
  std::uniform_int_distribution<int> document(0, shape.documents_per_group - 2);
  std::vector<DocumentKey> keys;
  for (std::size_t i = 0; i < kKeys; ++i) {
    int g = group(random);
    keys.push_back({group_id(g), document_id(g, document(random), shape.documents_per_group)});
  }
  return keys;
}

std::vector<std::string> request_texts(const std::vector<DocumentKey>& keys, const char* verb) {
  std::vector<std::string> texts;
  for (const auto& k : keys) texts.push_back(std::string(verb) + " " + k.group + " " + k.document);
  return texts;
}

struct Lookups {
  std::unique_ptr<HostClient> host;
  std::unique_ptr<RawCatalogue> raw;
  std::vector<DocumentKey> keys;
  std::string label;
};

Expected<std::unique_ptr<Lookups>, BenchError> open_lookups(const RunOptions& options) {
  auto catalogue = cached_catalogue(document_catalogue(options));
  if (!catalogue) return unexpected(catalogue.error());
  auto host = HostClient::open(catalogue->data_dir, kReader);
  if (!host) return unexpected(host.error());
  auto raw = RawCatalogue::open(catalogue->raw_db);
  if (!raw) return unexpected(raw.error());
  auto lookups = std::make_unique<Lookups>();
  lookups->host = std::move(*host);
  lookups->raw = std::move(*raw);
  lookups->keys = sample_keys(catalogue->shape);
  lookups->label = std::to_string(catalogue->shape.documents()) + " documents in " +
                   std::to_string(catalogue->shape.groups) + " groups";
  return lookups;
}

// Opened by the first benchmark that needs it and shared by all of them.
Expected<Lookups*, BenchError> lookups(const RunOptions& options) {
  static auto opened = open_lookups(options);
  if (!opened) return unexpected(opened.error());
  return opened->get();
}

using RawLookup = bool (RawCatalogue::*)(std::string_view, std::string_view, DocumentRecord&);

// The host's operation counts as failed unless it is a reply; the baseline's unless it
// found a row.
Expected<TimedPair, BenchError> pair_of(const RunOptions& options, const char* verb,
                                        const char* tag, RawLookup raw_lookup) {
  auto l = lookups(options);
  if (!l) return unexpected(l.error());
  Lookups* f = *l;
  auto texts = std::make_shared<std::vector<std::string>>(request_texts(f->keys, verb));
  auto record = std::make_shared<DocumentRecord>();
  std::size_t ours_next = 0, raw_next = 0;
  return TimedPair{[f, texts, tag, ours_next]() mutable {
                     host::Answer answer =
                         f->host->query(tag, (*texts)[ours_next++ % texts->size()]);
                     return answer.kind == host::Answer::Kind::reply;
                   },
                   [f, record, raw_lookup, raw_next]() mutable {
                     const DocumentKey& k = f->keys[raw_next++ % f->keys.size()];
                     bool found = (f->raw.get()->*raw_lookup)(k.group, k.document, *record);
                     benchmark::DoNotOptimize(*record);
                     return found;
                   },
                   f->label};
}

void register_lookups(const RunOptions& options) {
  constexpr int kBlock = 256;
  add_paired("docinfo", options, kBlock, [options] {
    return pair_of(options, "sa:docinfo", "docinfo", &RawCatalogue::find_document);
  });
  add_paired("doclist_step", options, kBlock, [options] {
    return pair_of(options, "sa:doclist", "doclist", &RawCatalogue::next_document);
  });
}

}  // namespace
}  // namespace pw::bench

int main(int argc, char** argv) {
  return pw::bench::run_benchmarks(argc, argv, pw::bench::register_lookups);
}
