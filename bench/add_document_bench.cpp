// An answered "sa:adddoc" of a user holding the all-access key: the host commits the new
// record durably before the answer leaves. Beside it, the durable insert of the same kind of
// row in plain SQLite, one transaction per insert. Both work on a copy of the catalogue, so
// the cached one stays as it was built.
#include <cstdio>
#include <memory>

#include "catalogue.h"
#include "catalogue_records.h"
#include "host_client.h"
#include "paired_timing.h"
#include "raw_catalogue.h"

namespace pw::bench {
namespace {

struct Additions {
  Catalogue copy;
  std::unique_ptr<HostClient> host;
  std::unique_ptr<RawCatalogue> raw;
  std::string label;
  int next_host = 0;  // ids are never reused, however often the benchmark is run
  int next_raw = 0;

  ~Additions() {
    host.reset();
    raw.reset();
    remove_copy(copy);
  }
};

Expected<std::unique_ptr<Additions>, BenchError> open_additions(const RunOptions& options) {
  auto catalogue = cached_catalogue(document_catalogue(options));
  if (!catalogue) return unexpected(catalogue.error());
  auto copy = copy_catalogue(*catalogue);
  if (!copy) return unexpected(copy.error());
  auto additions = std::make_unique<Additions>();
  additions->copy = *copy;
  auto host = HostClient::open(copy->data_dir, kSysop);
  if (!host) return unexpected(host.error());
  auto raw = RawCatalogue::open(copy->raw_db);
  if (!raw) return unexpected(raw.error());
  additions->host = std::move(*host);
  additions->raw = std::move(*raw);
  additions->label = "into " + std::to_string(catalogue->shape.documents()) + " documents";
  return additions;
}

Expected<Additions*, BenchError> additions(const RunOptions& options) {
  static auto opened = open_additions(options);
  if (!opened) return unexpected(opened.error());
  return opened->get();
}

// A document id that no generated document has, in one of the catalogue's groups.
std::pair<std::string, std::string> new_key(int number, int groups) {
  char id[16];
  std::snprintf(id, sizeof id, "N%07d", number % 10000000);
  return {group_id(number % groups), id};
}

std::string addition_data(const std::string& group, const std::string& id) {
  return group + "\t" + id + "\tAdded by the benchmark\tA document added while timing\tbench" +
         "\tC:\\DOCS\\" + id + ".TXT";
}

DocumentRecord addition_record(const std::string& group, const std::string& id) {
  DocumentRecord record = make_document(0, 0, 1);
  std::snprintf(record.group_id, sizeof record.group_id, "%s", group.c_str());
  std::snprintf(record.document_id, sizeof record.document_id, "%s", id.c_str());
  return record;
}

// Each operation builds its own request or row too: a few hundred nanoseconds beside a
// durable commit.
Expected<TimedPair, BenchError> addition_pair(const RunOptions& options) {
  auto a = additions(options);
  if (!a) return unexpected(a.error());
  Additions* f = *a;
  const int groups = f->copy.shape.groups;
  return TimedPair{[f, groups] {
                     auto [group, id] = new_key(f->next_host++, groups);
                     host::Answer answer =
                         f->host->put("adddoc", "sa:adddoc", addition_data(group, id));
                     return answer.kind == host::Answer::Kind::ok;
                   },
                   [f, groups] {
                     auto [group, id] = new_key(f->next_raw++, groups);
                     return static_cast<bool>(f->raw->insert_durably(addition_record(group, id)));
                   },
                   f->label};
}

void register_additions(const RunOptions& options) {
  add_paired("adddoc", options, 1, [options] { return addition_pair(options); });
}

}  // namespace
}  // namespace pw::bench

int main(int argc, char** argv) {
  return pw::bench::run_benchmarks(argc, argv, pw::bench::register_additions);
}
