// "sa:docinfo" served by the in-process host at several catalogue sizes, with the record
// files read through a memory map (the default) and by read calls ("record map bytes = 0"),
// each beside the same lookup done with a bare prepared statement on the same rows. A program
// of its own: one host per process, opened in turn for each size and variant.
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <system_error>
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

struct Lookups {
  std::unique_ptr<HostClient> host;
  std::unique_ptr<RawCatalogue> raw;
  std::vector<DocumentKey> keys;
  std::string label;
};

std::vector<std::string> request_texts(const std::vector<DocumentKey>& keys) {
  std::vector<std::string> texts;
  for (const auto& k : keys) texts.push_back("sa:docinfo " + k.group + " " + k.document);
  return texts;
}

// The keys are many more
// than the record file's lookup cache holds, drawn from every document, so that at the larger
// sizes SQLite and the file's pages are timed rather than remembered answers.
struct SizeRun {
  CatalogueShape shape;
  bool mapped = true;
};

std::vector<DocumentKey> spread_keys(const CatalogueShape& shape) {
  constexpr std::size_t kKeys = 1 << 17;
  std::mt19937 random(20261225);
  std::uniform_int_distribution<int> group(0, shape.groups - 1);
  std::uniform_int_distribution<int> document(0, shape.documents_per_group - 1);
  std::vector<DocumentKey> keys;
  for (std::size_t i = 0; i < kKeys; ++i) {
    int g = group(random);
    keys.push_back({group_id(g), document_id(g, document(random), shape.documents_per_group)});
  }
  return keys;
}

// A data directory that is the cached catalogue's but for its host.conf, which adds `line`:
// every other entry links to the catalogue's own, so both variants read the same files.
Expected<std::filesystem::path, BenchError> variant_dir(const Catalogue& catalogue,
                                                        const std::string& name,
                                                        const std::string& line) {
  namespace fs = std::filesystem;
  fs::path dir = catalogue.data_dir.parent_path() / ("variant-" + name);
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  if (ec) return unexpected(BenchError{"cannot create " + dir.string() + ": " + ec.message()});
  for (const auto& entry : fs::directory_iterator(catalogue.data_dir, ec)) {
    const fs::path name_of = entry.path().filename();
    if (name_of == "host.conf") continue;
    fs::create_symlink(entry.path(), dir / name_of, ec);
    if (ec) return unexpected(BenchError{"cannot link " + entry.path().string()});
  }
  fs::copy_file(catalogue.data_dir / "host.conf", dir / "host.conf", ec);
  if (ec) return unexpected(BenchError{"cannot copy host.conf: " + ec.message()});
  std::ofstream(dir / "host.conf", std::ios::app) << line << "\n";
  return dir;
}

// One host open at a time (the module is loaded once per process), replaced when the next
// figure needs another catalogue or variant.
Expected<Lookups*, BenchError> size_lookups(const SizeRun& run) {
  static std::unique_ptr<Lookups> open;
  static std::string open_name;
  const std::string name = std::to_string(run.shape.documents()) + (run.mapped ? "m" : "u");
  if (open && open_name == name) return open.get();
  open.reset();
  auto catalogue = cached_catalogue(run.shape);
  if (!catalogue) return unexpected(catalogue.error());
  auto dir = variant_dir(*catalogue, name,
                         run.mapped ? "# the defaults: mapped reads" : "record map bytes = 0");
  if (!dir) return unexpected(dir.error());
  auto host = HostClient::open(*dir, kReader);
  if (!host) return unexpected(host.error());
  auto raw = RawCatalogue::open(catalogue->raw_db);
  if (!raw) return unexpected(raw.error());
  open = std::make_unique<Lookups>();
  open->host = std::move(*host);
  open->raw = std::move(*raw);
  open->keys = spread_keys(run.shape);
  open->label = std::to_string(run.shape.documents()) + " documents, " +
                (run.mapped ? "mapped" : "read calls");
  open_name = name;
  return open.get();
}

Expected<TimedPair, BenchError> size_pair(const SizeRun& run) {
  auto l = size_lookups(run);
  if (!l) return unexpected(l.error());
  Lookups* f = *l;
  auto texts = std::make_shared<std::vector<std::string>>(request_texts(f->keys));
  auto record = std::make_shared<DocumentRecord>();
  std::size_t ours_next = 0, raw_next = 0;
  return TimedPair{[f, texts, ours_next]() mutable {
                     host::Answer answer =
                         f->host->query("docinfo", (*texts)[ours_next++ % texts->size()]);
                     return answer.kind == host::Answer::Kind::reply;
                   },
                   [f, record, raw_next]() mutable {
                     const DocumentKey& k = f->keys[raw_next++ % f->keys.size()];
                     bool found = f->raw->find_document(k.group, k.document, *record);
                     benchmark::DoNotOptimize(*record);
                     return found;
                   },
                   f->label};
}

void register_catalogue_sizes(const RunOptions& options) {
  constexpr int kBlock = 256;
  std::vector<CatalogueShape> shapes{{100, 100}};
  if (!options.brief) shapes.insert(shapes.end(), {{1000, 100}, {10000, 100}});
  for (const CatalogueShape& shape : shapes) {
    for (bool mapped : {false, true}) {
      SizeRun run{shape, mapped};
      add_paired(std::string("docinfo_size_") + (mapped ? "mapped" : "read") + "/" +
                     std::to_string(shape.documents()),
                 options, kBlock, [run] { return size_pair(run); });
    }
  }
}

}  // namespace
}  // namespace pw::bench

int main(int argc, char** argv) {
  return pw::bench::run_benchmarks(argc, argv, pw::bench::register_catalogue_sizes);
}
